// The highlighter rule engine and its five languages on real QTextDocuments:
// per line, which characters get which of the seven colours.
#include "ITravikSyntaxHighlighter.h"
#include "TravikSyntaxHighlighters.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{
using Make = std::function<ITravikSyntaxHighlighter*(QTextDocument*)>;

/// One letter per character: '.' uncoloured, g grey, c cyan, p pink, G green,
/// y yellow, o orange, u purple, ? another colour.
QString Mask(const QTextBlock& block)
{
    // A block's length counts its paragraph separator, so one is taken off. An empty line has
    // length 1 and gives an empty mask.
    QString mask(block.length() - 1, '.');
    // The highlighter's colours live in the block's layout, not in the document's own character
    // formats, so they are read from there.
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
    {
        const QColor c = range.format.foreground().color();
        // A colour outside the seven shows up as '?' and fails the comparison, where leaving '.'
        // would pass it off as uncoloured text.
        QChar letter = '?';
        if (c == ITravikSyntaxHighlighter::cGrey)
            letter = 'g';
        else if (c == ITravikSyntaxHighlighter::cCyan)
            letter = 'c';
        else if (c == ITravikSyntaxHighlighter::cPink)
            letter = 'p';
        else if (c == ITravikSyntaxHighlighter::cGreen)
            letter = 'G';
        else if (c == ITravikSyntaxHighlighter::cYellow)
            letter = 'y';
        else if (c == ITravikSyntaxHighlighter::cOrange)
            letter = 'o';
        else if (c == ITravikSyntaxHighlighter::cPurple)
            letter = 'u';
        // Later ranges overwrite earlier ones. The check against the mask's size keeps a range
        // that runs past the text from writing out of bounds.
        for (int i = range.start; i < range.start + range.length && i < mask.size(); ++i)
            mask[i] = letter;
    }
    return mask;
}

// One mask per block in document order. Empty lines are kept as empty strings, so an index in the
// list equals the line's index in the text.
QStringList Masks(const QTextDocument& doc)
{
    QStringList masks;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        masks << Mask(b);
    return masks;
}

// Returns a function that builds the highlighter, so that each test can attach it to a document of
// its own. A name that matches none of the four comparisons gets the XML highlighter, so a
// misspelt language in a data row is not reported as such.
Make Language(const QString& name)
{
    if (name == "material")
        return [](QTextDocument* d) -> ITravikSyntaxHighlighter* { return new TravikMaterialHighlighter(d); };
    if (name == "js")
        return [](QTextDocument* d) -> ITravikSyntaxHighlighter* { return new TravikJavaScriptHighlighter(d); };
    if (name == "obj")
        return [](QTextDocument* d) -> ITravikSyntaxHighlighter* { return new TravikObjHighlighter(d); };
    if (name == "mtl")
        return [](QTextDocument* d) -> ITravikSyntaxHighlighter* { return new TravikMtlHighlighter(d); };
    return [](QTextDocument* d) -> ITravikSyntaxHighlighter* { return new TravikXmlHighlighter(d); };
}
}

class TestSyntaxHighlighters : public QObject
{
    Q_OBJECT

private slots:
    void lineColours_data()
    {
        // Each row pairs a line with a mask of the same length. In the first one the text has 16
        // characters: var is cyan at 0 to 2, the equals sign pink at 6, the opening quote and a
        // yellow at 8 and 9. Grey then runs from the space at 10 to the end, over the rest of the
        // string.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("mask");
        // JavaScript: the comment rule runs after the string rule.
        QTest::newRow("js string with //") << "js" << "var s = \"a //b\";" << "ccc...p.yygggggg";
        QTest::newRow("js comment line") << "js" << "// note" << "ggggggg";
        QTest::newRow("js function") << "js" << "function go(a) {" << "cccccccc.GG.....";
        QTest::newRow("js else") << "js" << "} else {" << "..pppp..";
        QTest::newRow("js number") << "js" << "x = 12;" << "..p.uu.";
        QTest::newRow("js keywords") << "js" << "  if (ok) return null;" << "..pp......pppppp.uuuu.";
        QTest::newRow("js single quotes") << "js" << "var t = 'x';" << "ccc...p.yyy.";
        // A name followed by a colon and the function keyword is green like a declared function's
        // name, while the colon itself stays uncoloured.
        QTest::newRow("js keyed function") << "js" << "run: function()" << "GGG..cccccccc..";
        // OBJ
        QTest::newRow("obj face") << "obj" << "f 1 2 3" << "c......";
        // The face keyword must stand as a whole word: the f in fo is left alone.
        QTest::newRow("obj fo") << "obj" << "fo 1" << "....";
        QTest::newRow("obj vertex") << "obj" << "v 0.5 1 2" << "o........";
        // This statement is green over its whole length, numbers included, whereas s and o below
        // colour just their keyword.
        QTest::newRow("obj mg") << "obj" << "mg 1 2" << "GGGGGG";
        QTest::newRow("obj s") << "obj" << "s 1" << "G..";
        QTest::newRow("obj o") << "obj" << "o cube" << "G.....";
        // The material name may hold hyphens and dots; all nine characters of it are yellow.
        QTest::newRow("obj usemtl") << "obj" << "usemtl stone-1.a" << "uuuuuu.yyyyyyyyy";
        QTest::newRow("obj hash comment") << "obj" << "# note" << "gggggg";
        // Grey starts at index 6, the space before the hash, and not at the hash itself at 7.
        QTest::newRow("obj comment after") << "obj" << "vt 1 2 # uv" << "oo....ggggg";
        // MTL
        QTest::newRow("mtl newmtl") << "mtl" << "newmtl brick" << "uuuuuu.yyyyy";
        QTest::newRow("mtl Kd") << "mtl" << "Kd 1 0 0" << "oo......";
        QTest::newRow("mtl illum") << "mtl" << "illum 2" << "ppppp..";
        QTest::newRow("mtl map") << "mtl" << "map_Kd wall.png" << "cccccc.........";
        // XML
        QTest::newRow("xml tag attribute value") << "xml" << "  <entity id=\"5\">" << "...pppppp.GG.yyy.";
        // A comment in XML gets no colour at all, and the tag rule must not fire on its opening
        // bracket either.
        QTest::newRow("xml comment line") << "xml" << "<!-- c -->" << "..........";
        // With a space between the attribute name and the equals sign the name stays uncoloured,
        // but the tag and the quoted value keep their colours.
        QTest::newRow("xml empty name") << "xml" << "<a b =\"c\">" << ".p....yyy.";
        // Material scripts
        QTest::newRow("material name") << "material" << "material Ground" << "uuuuuuuu.......";
        QTest::newRow("material texture_unit") << "material" << "    texture_unit" << "....oooooooooooo";
        QTest::newRow("material comment after") << "material" << "  ambient 1 1 1 // c"
                                                << "..ccccccc......ggggg";
        // The two slashes inside a link must not start a comment: the link is yellow to its end.
        // The word texture on its own is not coloured, unlike texture_unit above.
        QTest::newRow("material link") << "material" << "texture http://example.com/a.png"
                                       << "........yyyyyyyyyyyyyyyyyyyyyyyy";
        QTest::newRow("material program") << "material" << "vertex_program_ref vp" << "GGGGGGGGGGGGGGGGGG...";
    }

    void lineColours()
    {
        QFETCH(QString, language);
        QFETCH(QString, line);
        QFETCH(QString, mask);
        // The document is the highlighter's parent and deletes it. Colouring is asked for
        // directly, since the highlighter's own first pass would wait for the event loop, which
        // does not run here.
        QTextDocument doc(line);
        Language(language)(&doc)->rehighlight();
        QCOMPARE(Mask(doc.begin()), mask);
    }

    void blockComments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("masks");
        // An open comment must carry over from block to block. The first line turns grey at index
        // 2, where the comment opens, and the last one stays grey through index 5, the closing
        // slash.
        QTest::newRow("four lines") << "a /* start\nmiddle\nstill\nend */ b"
                                    << QStringList{"..gggggggg", "gggggg", "ggggg", "gggggg.."};
        // A line without characters has nothing to colour but still has to hand the open comment
        // on to the next line.
        QTest::newRow("empty line inside") << "a /* start\n\nstill\nend */ b"
                                           << QStringList{"..gggggggg", "", "ggggg", "gggggg.."};
        // The three blanks stay uncoloured although they lie inside the comment, and the line
        // after them is grey again.
        QTest::newRow("blank line inside") << "a /* start\n   \nstill\nend */ b"
                                           << QStringList{"..gggggggg", "...", "ggggg", "gggggg.."};
        QTest::newRow("closed on its line") << "a /* b */ c\nd" << QStringList{"..ggggggg..", "."};
        QTest::newRow("two on a line") << "/* a */ b /* c" << QStringList{"ggggggg...gggg"};
        // The prefix adds 11 characters to a run as long as the limit, so the line is over it by
        // 11. It gets no colour, not even for var, yet the comment must still reach the line after
        // it.
        const QString longLine = "var x = 1; " + QString(ITravikSyntaxHighlighter::cMaxColouredLineLength, 'x');
        QTest::newRow("too long to colour inside") << "a /* start\n" + longLine + "\nend */ b"
                                                   << QStringList{"..gggggggg", QString(longLine.size(), '.'),
                                                                  "gggggg.."};
        // The star that opens the comment may not also serve to close it. If it did, the comment
        // would end at index 4 and the second line would be uncoloured.
        QTest::newRow("slash star slash opens") << "x /*/ y\nz */" << QStringList{"..ggggg", "gggg"};
    }

    void blockComments()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, masks);
        QTextDocument doc(text);
        (new TravikMaterialHighlighter(&doc))->rehighlight();
        QCOMPARE(Masks(doc), masks);
    }

    // A line typed into an open comment keeps the lines after it grey, also
    // when they are edited before the new line is.
    void blankLineTypedIntoComment()
    {
        QTextDocument doc("/* a\nb */ c");
        doc.documentLayout();  // edits are announced only to a laid-out document, as in an editor
        new TravikJavaScriptHighlighter(&doc);
        QCoreApplication::processEvents();  // the highlighter's first pass
        // This cursor stays in use: after the line break is inserted it stands on the new empty
        // line, and the later insertion at the document's end does not move it.
        QTextCursor cursor(doc.begin());
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText("\n");
        QTextCursor end(&doc);
        end.movePosition(QTextCursor::End);
        end.insertText("d");
        QCOMPARE(Masks(doc), (QStringList{"gggg", "", "gggg..."}));
        cursor.insertText("*/");
        // Closing the comment on the middle line must also recolour the line below, which was not
        // edited itself.
        QCOMPARE(Masks(doc), (QStringList{"gggg", "gg", "......."}));
    }

    void suffixes_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("className");
        // Case and one leading dot are ignored. An empty class name stands for no highlighter, as
        // for json, which merely begins like js, and for a suffix with two dots.
        QTest::newRow("JS with dot") << ".JS" << "TravikJavaScriptHighlighter";
        QTest::newRow("JS") << "JS" << "TravikJavaScriptHighlighter";
        QTest::newRow(".js") << ".js" << "TravikJavaScriptHighlighter";
        QTest::newRow("webtravikjs") << "webtravikjs" << "TravikJavaScriptHighlighter";
        QTest::newRow("material") << "material" << "TravikMaterialHighlighter";
        QTest::newRow("obj") << "obj" << "TravikObjHighlighter";
        QTest::newRow("mtl") << "Mtl" << "TravikMtlHighlighter";
        QTest::newRow("xml") << "xml" << "TravikXmlHighlighter";
        QTest::newRow("txml") << "txml" << "TravikXmlHighlighter";
        QTest::newRow("dae") << "dae" << "TravikXmlHighlighter";
        QTest::newRow("json") << "json" << "";
        QTest::newRow("txt") << "txt" << "";
        QTest::newRow("particle") << "particle" << "";
        QTest::newRow("py") << "py" << "";
        QTest::newRow("two dots") << "..js" << "";
        QTest::newRow("empty") << "" << "";
    }

    void suffixes()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, className);
        QTextDocument doc;
        ITravikSyntaxHighlighter* h = ITravikSyntaxHighlighter::TryCreateHighlighter(suffix, &doc);
        // A null and an empty QString compare equal, so a missing highlighter matches the empty
        // class name of its row.
        QCOMPARE(h ? QString(h->metaObject()->className()) : QString(), className);
        if (h)
            QCOMPARE(h->parent(), &doc);
        // Without a document no highlighter is made, not even for a known suffix.
        QVERIFY(!ITravikSyntaxHighlighter::TryCreateHighlighter(suffix, nullptr));
    }

    // Every rule of every table compiles in both regular expression engines.
    void everyPatternValid()
    {
        int material = 0;
        for (const QString& language : QStringList{"material", "js", "obj", "mtl", "xml"})
        {
            // The document must be declared before the highlighter. Locals are destroyed in
            // reverse order, so the unique_ptr deletes the highlighter while its parent still
            // exists; the other way round it would be deleted twice.
            QTextDocument doc;
            std::unique_ptr<ITravikSyntaxHighlighter> h(Language(language)(&doc));
            QVERIFY(!h->Rules().isEmpty());
            if (language == QString("material"))
                material = h->Rules().size();
            QList<QRegExp> patterns;
            for (const ITravikSyntaxHighlighter::HighlightRule& rule : h->Rules())
                patterns << rule.pattern;
            // The delimiters are kept apart from the rule table, so they are added here to go
            // through the same checks.
            if (h->BlockCommentsEnabled())
                patterns << h->BlockCommentStart() << h->BlockCommentEnd();
            for (const QRegExp& p : patterns)
            {
                QVERIFY2(p.isValid(), qPrintable(language + ": " + p.pattern() + ": " + p.errorString()));
                QVERIFY2(p.caseSensitivity() == Qt::CaseSensitive, qPrintable(p.pattern()));
                // The same pattern text is compiled a second time by the newer engine, whose
                // syntax differs in places from that of QRegExp.
                const QRegularExpression re(p.pattern());
                QVERIFY2(re.isValid(), qPrintable(language + ": " + p.pattern() + ": " + re.errorString()));
            }
        }
        // Pins the size of the material table: adding or dropping a rule there means changing this
        // number too.
        QCOMPARE(material, 44);
    }
};

QTEST_MAIN(TestSyntaxHighlighters)
#include "test_syntax_highlighters.moc"
