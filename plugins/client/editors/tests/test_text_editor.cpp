// The text editor on its own (offscreen, real key and wheel events): the
// indentation keys, find, go to line, font size and the other settings, and
// the texts it refuses to save.
#include "ConfigAPI.h"
#include "Framework.h"
#include "ITravikSyntaxHighlighter.h"
#include "OrvaniteStorageItemWidget.h"
#include "TestSupport.h"
#include "TravikPlainTextEdit.h"
#include "TravikTextEditor.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace
{
/// A text with '|' at the cursor and '^' at the selection's anchor.
struct Marked
{
    QString text;
    int position = 0;
    int anchor = 0;
};

// Offsets count in the text without marks, so whichever mark comes second is moved back by one. In
// "^ab|" the marks are at 0 and 3, which gives anchor 0 and position 2. Without a '^' both are the
// same and nothing is selected. A '|' is required, and the text itself can hold neither character,
// since both are removed throughout.
Marked Parse(QString marked)
{
    Marked m;
    const int bar = marked.indexOf('|');
    const int caret = marked.indexOf('^');
    if (caret >= 0 && bar > caret)
    {
        m.anchor = caret;
        m.position = bar - 1;
    }
    else if (caret >= 0)
    {
        m.position = bar;
        m.anchor = caret - 1;
    }
    else
        m.position = m.anchor = bar;
    m.text = marked.remove('|').remove('^');
    return m;
}

// The reverse of Parse. The mark with the larger offset goes in first, because inserting the
// smaller one would shift it: position 4 and anchor 6 in "    text" give "    |te^xt". With no
// selection just the bar is written.
QString Render(TravikPlainTextEdit* edit)
{
    const QTextCursor c = edit->textCursor();
    QString text = edit->Text();
    const int position = c.position();
    const int anchor = c.anchor();
    if (anchor > position)
        text.insert(anchor, '^');
    text.insert(position, '|');
    if (anchor < position)
        text.insert(anchor, '^');
    return text;
}

// Reads the value from the configuration and not from the editor, so a check through it proves
// that a setting was stored. It comes back as text, for example "true" or "12".
QString Setting(const QString& key)
{
    return Framework::instance->Config()
        ->Read(ITravikAssetEditor::cConfigFile, TravikTextEditor::cSettingsSection, key)
        .toString();
}

// Sends a vertical wheel turn straight to the target; 120 is one notch of an ordinary wheel, and a
// negative delta turns it down. sendEvent returns after delivery, so the effect can be checked on
// the next line.
void Wheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF pos(10, 10);
    QWheelEvent wheel(pos, target->mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}
}

// Each test opens an editor of its own, but the settings lie in the configuration of the one
// Framework instance and outlive it. A test that changes a setting therefore has to put it back at
// its end.
class TestTextEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrvaniteStorageItemWidget> node_;
    // Declared after the node so that it is destroyed first, as the editor is built on a bare
    // pointer to that node.
    std::unique_ptr<TravikTextEditor> editor_;

    /// A shown editor of a node of that key (no storage) holding the text.
    TravikTextEditor* Open(const QByteArray& text, const QString& key = "w1/script.js")
    {
        // The old editor has to go before its node is replaced in the next line.
        editor_.reset();
        node_.reset(new OrvaniteStorageItemWidget(nullptr, QS3Object(key)));
        editor_.reset(new TravikTextEditor(Framework::instance, node_.get()));
        // Hands over the bytes as a finished download would, so no storage is needed.
        editor_->ResourceDownloaded(text);
        editor_->show();
        editor_->activateWindow();
        // A window that fails to become active gives just a warning here; tests that need the
        // focus check it themselves.
        if (!QTest::qWaitForWindowActive(editor_.get()))
            qWarning("the editor window did not become active");
        editor_->TextEdit()->setFocus();
        return editor_.get();
    }

    TravikPlainTextEdit* Edit() const { return editor_->TextEdit(); }

    // The anchor is set first and the position then moved with KeepAnchor. That keeps the
    // direction of the selection, which Render shows and the Shift+Home row depends on.
    void SetMarked(const Marked& m)
    {
        QTextCursor c(Edit()->document());
        c.setPosition(m.anchor);
        c.setPosition(m.position, QTextCursor::KeepAnchor);
        Edit()->setTextCursor(c);
    }

private slots:
    // Qt Test runs this after each test function and each data row. The editor is released before
    // the node it points to.
    void cleanup()
    {
        editor_.reset();
        node_.reset();
    }

    void keys_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoIndent");
        QTest::addColumn<QString>("after");
        // The columns are declared as int, so keys and modifiers are stored as numbers and turned
        // back into Qt types in keys().
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        // Within the indentation Tab works on the whole of it, not on the cursor's column: two
        // spaces become four, and the cursor moves along by the two added, from 1 to 3.
        QTest::newRow("tab in two leading spaces") << " | x" << int(Qt::Key_Tab) << none << true << "   | x";
        QTest::newRow("tab after text") << "  ab|c" << int(Qt::Key_Tab) << none << true << "  ab    |c";
        // Tab fills up to the next multiple of four, so column 5 gets three spaces and not four.
        QTest::newRow("tab at 5 goes to 8") << "     |x" << int(Qt::Key_Tab) << none << true << "        |x";
        // Six spaces go back to the multiple below, four, and the cursor moves from 3 to 1 with
        // the two removed.
        QTest::newRow("shift+tab six spaces") << "   |   x" << int(Qt::Key_Tab) << shift << true << " |   x";
        QTest::newRow("shift+tab eight spaces") << "    |    x" << int(Qt::Key_Tab) << shift << true << "|    x";
        QTest::newRow("shift+tab no indentation") << "|x" << int(Qt::Key_Tab) << shift << true << "|x";
        QTest::newRow("shift+tab after text") << "  a|b" << int(Qt::Key_Tab) << shift << true << "  a|b";
        QTest::newRow("backtab six spaces") << "      |x" << int(Qt::Key_Backtab) << shift << true << "    |x";
        // Each line is rounded up by itself, 2 to 4, 1 to 4 and 7 to 8, so the lines do not all
        // move by the same amount. The selection still spans all three lines.
        QTest::newRow("tab over three lines") << "^  a\n b\n       c|" << int(Qt::Key_Tab) << none << true
                                              << "^    a\n    b\n        c|";
        // The lines go from 6 to 4 and from 4 to 0, and the one without indentation is left as it
        // is.
        QTest::newRow("shift+tab over three lines") << "^      a\n    b\nc|" << int(Qt::Key_Tab) << shift << true
                                                    << "^    a\nb\nc|";
        // An opening brace before the cursor adds one level to the copied indentation, four spaces
        // to eight.
        QTest::newRow("enter after brace") << "    if (a) {|" << int(Qt::Key_Return) << none << true
                                           << "    if (a) {\n        |";
        QTest::newRow("enter keeps indentation") << "    a|b" << int(Qt::Key_Enter) << none << true << "    a\n    |b";
        // Just the two spaces before the cursor are copied. The two after it move down as well, so
        // the x keeps its column 4.
        QTest::newRow("enter inside indentation") << "  |  x" << int(Qt::Key_Return) << none << true
                                                  << "  \n  |  x";
        QTest::newRow("enter without indentation") << "ab|c" << int(Qt::Key_Return) << none << true << "ab\n|c";
        QTest::newRow("enter, auto indentation off") << "    a|" << int(Qt::Key_Return) << none << false
                                                     << "    a\n|";
        // Home stops at the first character of the text and, when already there, goes on to column
        // 0, as the next row shows.
        QTest::newRow("home to text start") << "    text|" << int(Qt::Key_Home) << none << true << "    |text";
        QTest::newRow("home again to line start") << "    |text" << int(Qt::Key_Home) << none << true << "|    text";
        QTest::newRow("shift+home selects") << "    te|xt" << int(Qt::Key_Home) << shift << true << "    |te^xt";
        QTest::newRow("home without indentation") << "ab|" << int(Qt::Key_Home) << none << true << "|ab";
    }

    void keys()
    {
        QFETCH(QString, before);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoIndent);
        QFETCH(QString, after);
        const Marked m = Parse(before);
        TravikTextEditor* e = Open(m.text.toUtf8());
        e->SetAutoIndentationEnabled(autoIndent);
        SetMarked(m);
        QTest::keyClick(Edit(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(Render(Edit()), after);
        // Switched on again so that the row that turns it off does not affect the tests that
        // follow.
        e->SetAutoIndentationEnabled(true);
    }

    // The indentation of several lines is one undo step.
    void indentUndoneAtOnce()
    {
        const Marked m = Parse("^  a\n b\n       c|");
        Open(m.text.toUtf8());
        SetMarked(m);
        QTest::keyClick(Edit(), Qt::Key_Tab);
        // One Tab changed three lines, and the single undo below has to take all of that back. An
        // edit made line by line without a common edit block would leave two lines indented.
        QCOMPARE(Edit()->Text(), QString("    a\n    b\n        c"));
        QVERIFY(editor_->IsTouched());
        Edit()->undo();
        QCOMPARE(Edit()->Text(), m.text);
    }

    void readOnlyKeepsText()
    {
        // The byte e9 followed by a line break is not valid UTF-8. The editor shows such a text as
        // Latin-1 and makes it read-only, since saving could not be relied on to give the same
        // bytes back.
        Open(QByteArray("caf\xe9\n\tx"), "w1/latin.txt");
        QVERIFY(Edit()->isReadOnly());
        QTextCursor c = Edit()->textCursor();
        // Position 5 is the start of the second line, just before the tab, where the indentation
        // keys would have something to change.
        c.setPosition(5);
        Edit()->setTextCursor(c);
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return})
            QTest::keyClick(Edit(), key);
        // The conversion is called directly, so it has to respect the read-only state itself, and
        // the text does hold a tab it could replace.
        editor_->OnConvertTabsToSpaces();
        QCOMPARE(Edit()->Text(), QString::fromLatin1("caf\xe9\n\tx"));
        QVERIFY(!editor_->ResourceData().ok);
        QVERIFY(!editor_->SaveAction()->isEnabled());
        QVERIFY(!editor_->Notice().isEmpty());
    }

    // Larger than 16 MiB: shown read-only, uncoloured and never saved.
    void largeFileReadOnly()
    {
        // With its line break a line has 64 bytes, so repeating it can hit the size limit exactly;
        // the check on the result fails if the limit is no longer a multiple of 64.
        QByteArray line(63, 'x');
        line += '\n';
        QByteArray big = line.repeated(TravikTextEditor::cMaxEditableSize / line.size());
        QVERIFY(big.size() == TravikTextEditor::cMaxEditableSize);
        // A small file with the same suffix is coloured and editable, which shows that the size is
        // what makes the difference below.
        Open(big.left(1000), "w1/big.material");
        QVERIFY(Edit()->Highlighter());
        QVERIFY(!Edit()->isReadOnly());
        // One byte over the limit is enough to lose colouring, editing and saving.
        Open(big + "y", "w1/big.material");
        QVERIFY(!Edit()->Highlighter());
        QVERIFY(Edit()->isReadOnly());
        QVERIFY(editor_->Notice().contains("16 MiB"));
        QVERIFY(!editor_->ResourceData().ok);
        QVERIFY(!editor_->SaveAction()->isEnabled());
    }

    void find()
    {
        // Ignoring case there are seven matches, at 0, 11, 17, 23, 29, 37 and 43. With exact case
        // "alpha" has four, at 0, 23, 29 and 37, and "Alpha" has one, at 11.
        TravikTextEditor* e = Open("alpha beta Alpha\nALPHA alpha\nalpha x alpha\nalphA");
        e->OnFindPressed();
        QCOMPARE(e->InputModeNow(), int(TravikTextEditor::InputFind));
        QVERIFY(e->InputFrame()->isVisible());
        QVERIFY(e->InputLine()->hasFocus());
        QTest::keyClicks(e->InputLine(), "alpha");
        QCOMPARE(e->InputStatus()->text(), QString("1/7"));
        QVERIFY(e->InputStatus()->isVisible());
        QCOMPARE(Edit()->textCursor().selectionStart(), 0);
        QCOMPARE(Edit()->extraSelections().size(), 7);
        // Each Return goes one match further, so five of them lead from the first to the sixth,
        // which starts at 37.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(e->InputLine(), Qt::Key_Return);
        QCOMPARE(e->InputStatus()->text(), QString("6/7"));
        QCOMPARE(Edit()->textCursor().selectedText(), QString("alpha"));
        QCOMPARE(Edit()->textCursor().selectionStart(), 37);
        QTest::keyClick(e->InputLine(), Qt::Key_Return);
        QTest::keyClick(e->InputLine(), Qt::Key_Return);
        QCOMPARE(e->InputStatus()->text(), QString("1/7"));  // wrapped

        // Only the letter case changed, Match case off: the same search.
        e->InputLine()->setSelection(0, 1);
        QTest::keyClicks(e->InputLine(), "A");
        QCOMPARE(e->InputLine()->text(), QString("Alpha"));
        QCOMPARE(e->InputStatus()->text(), QString("1/7"));
        QTest::keyClick(e->InputLine(), Qt::Key_Return);
        // Had the change of case started a new search, Return would not simply have gone on from
        // the first match to the second.
        QCOMPARE(e->InputStatus()->text(), QString("2/7"));

        // Toggling Match case searches again, and then a case change is new.
        e->MatchCase()->setChecked(true);
        QCOMPARE(e->InputStatus()->text(), QString("1/1"));
        QCOMPARE(Edit()->textCursor().selectionStart(), 11);
        e->InputLine()->setSelection(0, 1);
        QTest::keyClicks(e->InputLine(), "a");
        // With Match case on, "Alpha" and "alpha" are different searches, so the count changes
        // from one match to four.
        QCOMPARE(e->InputStatus()->text(), QString("1/4"));
        QTest::keyClick(e->InputLine(), Qt::Key_Return);
        QCOMPARE(e->InputStatus()->text(), QString("2/4"));

        // Closing and reopening lands on the same match.
        QTest::keyClick(e->InputLine(), Qt::Key_Escape);
        QCOMPARE(e->InputModeNow(), int(TravikTextEditor::InputNone));
        QVERIFY(!e->InputFrame()->isVisible());
        QCOMPARE(Edit()->extraSelections().size(), 1);  // the current line again
        e->OnFindPressed();
        QCOMPARE(e->InputLine()->text(), QString("alpha"));
        QCOMPARE(e->InputStatus()->text(), QString("2/4"));

        // No match: empty, hidden status.
        e->InputLine()->selectAll();
        QTest::keyClicks(e->InputLine(), "zeta");
        QCOMPARE(e->InputStatus()->text(), QString());
        QVERIFY(!e->InputStatus()->isVisible());
        // While the bar is open the extra selections hold matches only, so without a match not
        // even the current line is marked.
        QVERIFY(Edit()->extraSelections().isEmpty());
    }

    // Closing the window while the bar is open leaves the keyboard to the others.
    void closeWithBarOpen()
    {
        TravikTextEditor* e = Open("abc");
        e->OnFindPressed();
        QVERIFY(e->InputLine()->hasFocus());
        QVERIFY(!QWidget::keyboardGrabber());
        e->close();
        editor_.reset();
        // The grabber is one for the whole application. A grab that outlived the editor would keep
        // key input from the other widgets, which the line edit below then tries out.
        QVERIFY(!QWidget::keyboardGrabber());
        QLineEdit other;
        other.show();
        other.activateWindow();
        other.setFocus();
        QTest::keyClicks(&other, "ok");
        QCOMPARE(other.text(), QString("ok"));
    }

    void goToLine_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("message");
        QTest::newRow("0") << "0" << 0 << "";
        QTest::newRow("2") << " 2 " << 4 << "Line 2 Column 0";
        QTest::newRow("last + 10") << "13" << 8 << "Line 3 Column 0";
        QTest::newRow("letters") << "abc" << 1 << "Go to line number input is invalid";
    }

    void goToLine()
    {
        QFETCH(QString, input);
        QFETCH(int, position);
        QFETCH(QString, message);
        TravikTextEditor* e = Open("one\ntwo\nsix");
        QTextCursor c = Edit()->textCursor();
        // Starting at 1 tells the cases apart: input 0 must move the cursor to 0, while invalid
        // input must leave it at 1.
        c.setPosition(1);
        Edit()->setTextCursor(c);
        e->OnGoToPressed();
        QCOMPARE(e->InputModeNow(), int(TravikTextEditor::InputGoToLine));
        QVERIFY(!e->MatchCase()->isVisible());
        QTest::keyClicks(e->InputLine(), input);
        QTest::keyClick(e->InputLine(), Qt::Key_Return);
        QCOMPARE(Edit()->textCursor().position(), position);
        // An empty expected message is contained in any text, so the row for 0 checks the position
        // alone.
        QVERIFY(e->Form().labelMessage->text().contains(message));
        // After a successful jump the input stays selected, blanks included, so that the next
        // number typed replaces it.
        if (message.startsWith("Line"))
            QCOMPARE(e->InputLine()->selectedText(), input);
    }

    void fontSize()
    {
        TravikTextEditor* e = Open("text");
        // The size stored by an earlier editor may differ, so the test starts from the default of
        // 11.
        e->ResetFontSize();
        QCOMPARE(Edit()->font().pointSize(), 11);
        Wheel(Edit()->viewport(), 120, Qt::ControlModifier);
        QCOMPARE(Edit()->font().pointSize(), 12);
        QCOMPARE(Setting("font size"), QString("12"));
        // A tab is as wide as four spaces in the current font, so its width has to be set anew
        // whenever the size changes.
        QCOMPARE(Edit()->tabStopDistance(), 4.0 * QFontMetrics(Edit()->font()).horizontalAdvance(' '));
        Wheel(Edit()->viewport(), 120, Qt::NoModifier);  // scrolls only
        QCOMPARE(Edit()->font().pointSize(), 12);
        e->SetFontPointSize(1);
        // One notch down from the smallest size must not lead to 0, and the stored value stays at
        // 1 as well.
        Wheel(Edit()->verticalScrollBar(), -120, Qt::ControlModifier);
        QCOMPARE(Edit()->font().pointSize(), 1);
        QCOMPARE(Setting("font size"), QString("1"));
        e->SetFontPointSize(-5);
        QCOMPARE(Edit()->font().pointSize(), 1);
        // A new editor starts with the stored size.
        e->SetFontPointSize(14);
        Open("again");
        QCOMPARE(Edit()->font().pointSize(), 14);
        // Puts the stored size back to 11 for the tests that follow.
        editor_->ResetFontSize();
        QCOMPARE(Setting("font size"), QString("11"));
    }

    void settings()
    {
        TravikTextEditor* e = Open("a\tb");
        // Once an editor has been opened all four keys must exist, although this test has not
        // changed any of them yet.
        for (const QString& key : QStringList{"auto indentation", "show whitespace", "word wrap", "font size"})
            QVERIFY2(Framework::instance->Config()->HasKey(ITravikAssetEditor::cConfigFile,
                                                           TravikTextEditor::cSettingsSection, key),
                     qPrintable(key));
        QVERIFY(!(Edit()->document()->defaultTextOption().flags() & QTextOption::ShowTabsAndSpaces));
        QCOMPARE(Edit()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        e->SetShowWhitespace(true);
        e->SetWordWrapEnabled(false);
        QCOMPARE(Setting("show whitespace"), QString("true"));
        QCOMPARE(Setting("word wrap"), QString("false"));
        // The new editor has to pick up both changed values from the configuration, since nothing
        // is handed to it directly.
        Open("again");
        QVERIFY(Edit()->document()->defaultTextOption().flags() & QTextOption::ShowTabsAndSpaces);
        QCOMPARE(Edit()->wordWrapMode(), QTextOption::NoWrap);
        // Both settings go back to the values checked at the start of this test, because the
        // configuration is shared.
        editor_->SetShowWhitespace(false);
        editor_->SetWordWrapEnabled(true);
    }

    void lineNumbersAndTheme()
    {
        // The text ends with a line break, and the empty line after it counts too, which makes 121
        // lines.
        TravikTextEditor* e = Open(QByteArray("x\n").repeated(120));
        QCOMPARE(Edit()->objectName(), QString("TravikPlainTextEdit"));
        QCOMPARE(Edit()->LineNumberArea()->objectName(), QString("TravikPlainTextLineNumberArea"));
        QCOMPARE(Edit()->styleSheet(), TravikPlainTextEdit::submlimeThemeStyleSheet);
        const int zero = QFontMetrics(Edit()->font()).horizontalAdvance('0');
        // The width is that of the largest line number's digits plus two more, and 5 pixels: three
        // digits for 121 make five zeros wide plus 5.
        QCOMPARE(Edit()->lineNumberAreaWidth(), zero * (3 + 2) + 5);  // 121 lines
        QCOMPARE(Edit()->LineNumberArea()->width(), Edit()->lineNumberAreaWidth());
        QTextCursor c = Edit()->textCursor();
        c.setPosition(5);
        Edit()->setTextCursor(c);
        QCOMPARE(e->Form().labelMessage->text(), QString("Line 3 Column 1"));
        QCOMPARE(Edit()->extraSelections().size(), 1);
        QCOMPARE(Edit()->extraSelections().first().format.background().color(), TravikPlainTextEdit::cCurrentLine);
        QCOMPARE(e->windowTitle(), QString("script.js - Text Editor"));
        QCOMPARE(e->Form().labelFileType->text(), QString("JavaScript"));
        QVERIFY(!e->IsTouched());  // loading is no edit
        QTest::keyClicks(Edit(), "y");
        QVERIFY(e->IsTouched());
    }
};

int main(int argc, char** argv)
{
    // The tests read Framework::instance throughout, so they are started by this runner and not by
    // QTEST_MAIN, which would create just the application.
    return RunWithFramework<TestTextEditor>(argc, argv);
}

#include "test_text_editor.moc"
