// Fuzz target: the text editor's colouring of storage files. The first byte
// picks the language (material, JavaScript, OBJ, MTL, XML), the rest is the
// file's text as the editor decodes it (UTF-8). The document is laid out as
// the editing widget lays it out, coloured, then edited once in its middle
// line. Properties: every coloured range lies inside its line and has one
// of the seven colours; every line's state is unset, 0 or 1 (inside a block
// comment), and a line that ends inside a comment is not blank or carries
// the state of the line above. Runs with an offscreen display of its own.
#include "FuzzSupport.h"
#include "TravikSyntaxHighlighters.h"

#include <QGuiApplication>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace
{
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "fuzz";
    static char* argv[] = {arg0, nullptr};
    new QGuiApplication(argc, argv);
}

bool KnownColour(const QColor& c)
{
    for (const QColor& known : {ITravikSyntaxHighlighter::cGrey, ITravikSyntaxHighlighter::cCyan,
                                ITravikSyntaxHighlighter::cPink, ITravikSyntaxHighlighter::cGreen,
                                ITravikSyntaxHighlighter::cYellow, ITravikSyntaxHighlighter::cOrange,
                                ITravikSyntaxHighlighter::cPurple})
        if (c == known)
            return true;
    return false;
}

void Check(QTextDocument& doc)
{
    int previous = -1;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    {
        const int length = b.length() - 1;
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
        {
            FUZZ_CHECK(r.start >= 0 && r.length >= 0 && r.start + r.length <= length,
                       QString("line %1: %2+%3 of %4").arg(b.blockNumber()).arg(r.start).arg(r.length).arg(length)
                           .toStdString());
            FUZZ_CHECK(KnownColour(r.format.foreground().color()), b.text().toStdString());
        }
        const int state = b.userState();
        FUZZ_CHECK(state >= -1 && state <= 1, std::to_string(state));
        if (state == 1 && b.text().trimmed().isEmpty())
            FUZZ_CHECK(previous == 1, "a blank line opened a comment");
        if (!b.text().trimmed().isEmpty() || state != -1)
            previous = state;
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 64 * 1024)
        return 0;
    EnsureApplication();
    QTextDocument doc;
    doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
    doc.setPlainText(QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1)));
    ITravikSyntaxHighlighter* h = nullptr;
    switch (data[0] % 5)
    {
    case 0:
        h = new TravikMaterialHighlighter(&doc);
        break;
    case 1:
        h = new TravikJavaScriptHighlighter(&doc);
        break;
    case 2:
        h = new TravikObjHighlighter(&doc);
        break;
    case 3:
        h = new TravikMtlHighlighter(&doc);
        break;
    default:
        h = new TravikXmlHighlighter(&doc);
        break;
    }
    h->rehighlight();
    Check(doc);
    // One keystroke in the middle line, as the editor colours it.
    QTextCursor cursor(doc.findBlockByNumber(doc.blockCount() / 2));
    cursor.insertText("*/\n/*");
    Check(doc);
    return 0;
}
