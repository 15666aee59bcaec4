// The text editor's colouring of a material script of 10,000 lines:
// - a full highlight beside laying out the same document without a
//   highlighter (both in every iteration; "ratio" is the median of highlight
//   time over layout time, the aim: at most 3);
// - one keystroke in line 5,000 of the highlighted document (the edit, its
//   colouring and the new layout of the line) beside the same keystroke in
//   the same document without a highlighter (aim: at most 3).
#include "ClientBenchMain.h"
#include "TravikSyntaxHighlighters.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
// A steady clock never steps back when the system time is adjusted, so the differences taken
// between two readings below cannot turn negative.
typedef std::chrono::steady_clock Clock;
const int cLines = 10000;

/// Blocks of a real-looking script (14 lines each, comments included) up to cLines.
QString MaterialScript()
{
    // The last entry closes three braces on one line, which keeps the block at 14 lines. Lines
    // with %1 get the block's number, so the names differ from block to block.
    const QStringList block = {"// ground variant %1",
                               "material Ground%1",
                               "{",
                               "    technique",
                               "    {",
                               "        pass",
                               "        {",
                               "            ambient 0.5 0.5 0.5",
                               "            diffuse 0.45 0.55 0.35 1 // lit",
                               "            depth_write on",
                               "            texture_unit",
                               "            {",
                               "                texture checker%1.png",
                               "            } } }"};
    QStringList lines;
    // The inner check stops the text in the middle of a block: 714 whole blocks give 9,996 lines,
    // and block 714 (counted from 0) adds only its first four, ending at "technique". arg() is
    // called only on lines holding %1, because QString warns when there is no place marker to
    // fill.
    for (int i = 0; lines.size() < cLines; ++i)
        for (const QString& line : block)
            if (lines.size() < cLines)
                lines << (line.contains("%1") ? line.arg(i) : line);
    return lines.join('\n');
}

const QString& Script()
{
    // Built on the first call and kept, so every document starts from the same text and later
    // calls cost nothing.
    static const QString text = MaterialScript();
    return text;
}

/// A document laid out as the editing widget lays it out.
std::unique_ptr<QTextDocument> Document()
{
    std::unique_ptr<QTextDocument> doc(new QTextDocument);
    // The document takes ownership of the layout. It is set before the text so that the text goes
    // straight into the plain layout.
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc.get()));
    doc->setPlainText(Script());
    return doc;
}

void LayOut(QTextDocument& doc)
{
    // The plain text layout works lazily: a block gets its lines when its rectangle is first asked
    // for. Walking all blocks therefore forces the whole layout, while a second walk over an
    // unchanged document would measure almost nothing.
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        benchmark::DoNotOptimize(layout->blockBoundingRect(b));
}

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Takes totals in seconds and reports their means in milliseconds. The ratios are sorted in place,
// and the middle one is taken, the upper of the two for an even count: with ten ratios it is index
// 5, the sixth smallest. With no ratios the divisor is 1 and the ratio 0.
void Report(benchmark::State& state, std::vector<double>& ratios, double baseTotal, double measuredTotal,
            const char* baseName, const char* measuredName)
{
    std::sort(ratios.begin(), ratios.end());
    const double n = double(std::max<size_t>(1, ratios.size()));
    state.counters[baseName] = 1000.0 * baseTotal / n;
    state.counters[measuredName] = 1000.0 * measuredTotal / n;
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
}

static void BM_HighlightBesideLayout(benchmark::State& state)
{
    std::vector<double> ratios;
    double layoutTotal = 0, highlightTotal = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Both documents are made anew in each iteration, since a document already laid out or
        // coloured would make the next measurement too cheap.
        std::unique_ptr<QTextDocument> plain = Document();
        std::unique_ptr<QTextDocument> coloured = Document();
        state.ResumeTiming();
        const Clock::time_point t0 = Clock::now();
        LayOut(*plain);
        const Clock::time_point t1 = Clock::now();
        // Construction and the full pass both lie between t1 and t2, so the highlighter's set-up
        // counts as highlight time.
        auto* highlighter = new TravikMaterialHighlighter(coloured.get());
        highlighter->rehighlight();
        const Clock::time_point t2 = Clock::now();
        // Block 1 is the second line, "material Ground0". If it carries no formats the run is
        // marked as failed, so a highlighter that did nothing cannot report a fine ratio. The rest
        // of this iteration still runs.
        if (coloured->findBlockByNumber(1).layout()->formats().isEmpty())
            state.SkipWithError("the script was not coloured");
        layoutTotal += Seconds(t0, t1);
        highlightTotal += Seconds(t1, t2);
        ratios.push_back(Seconds(t1, t2) / Seconds(t0, t1));
        // The time shown for the benchmark covers both halves; the separate figures are in the
        // counters.
        state.SetIterationTime(Seconds(t0, t2));
    }
    Report(state, ratios, layoutTotal, highlightTotal, "layout_ms", "highlight_ms");
}
BENCHMARK(BM_HighlightBesideLayout)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_KeystrokeBesideUnhighlighted(benchmark::State& state)
{
    std::unique_ptr<QTextDocument> plain = Document();
    std::unique_ptr<QTextDocument> coloured = Document();
    (new TravikMaterialHighlighter(coloured.get()))->rehighlight();
    LayOut(*plain);
    LayOut(*coloured);
    const auto keystroke = [](QTextDocument& doc) {
        QTextBlock line = doc.findBlockByNumber(4999);
        QTextCursor cursor(line);
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText("x");
        // The edit drops the line's layout, and asking for its rectangle builds it again inside
        // the timed part.
        benchmark::DoNotOptimize(doc.documentLayout()->blockBoundingRect(line));
    };
    // Takes the "x" out again, after the last clock reading, so that each iteration edits the same
    // text and the line does not grow.
    const auto undo = [](QTextDocument& doc) {
        QTextCursor cursor(doc.findBlockByNumber(4999));
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.deletePreviousChar();
    };
    std::vector<double> ratios;
    double plainTotal = 0, colouredTotal = 0;
    for (auto _ : state)
    {
        const Clock::time_point t0 = Clock::now();
        keystroke(*plain);
        const Clock::time_point t1 = Clock::now();
        keystroke(*coloured);
        const Clock::time_point t2 = Clock::now();
        undo(*plain);
        undo(*coloured);
        plainTotal += Seconds(t0, t1);
        colouredTotal += Seconds(t1, t2);
        ratios.push_back(Seconds(t1, t2) / Seconds(t0, t1));
        state.SetIterationTime(Seconds(t0, t2));
    }
    // These counters are in milliseconds though the benchmark's own time is shown in microseconds:
    // 0.05 here means 50 microseconds.
    Report(state, ratios, plainTotal, colouredTotal, "plain_ms", "highlighted_ms");
}
BENCHMARK(BM_KeystrokeBesideUnhighlighted)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return RunClientBenchmarks(argc, argv);
}
