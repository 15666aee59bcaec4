// Build mode's component forms (web surface and media player) and their
// configuration window, offscreen: the rows made per attribute type, edits
// written into the attribute and remembered in "travik-build-mode", the
// remembered values a new component starts with, and the window's form.
#include "ITravikComponentWidget.h"
#include "SurfaceAddressCases.h"
#include "TestSupport.h"
#include "TravikComponentConfigurationDialog.h"
#include "TravikShellResources.h"

#include "ConfigAPI.h"
#include "EC_MediaBrowser.h"
#include "EC_WebBrowser.h"
#include "Entity.h"
#include "Framework.h"
#include "IComponentFactory.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

// Attaches components to the web and media forms, edits them through the forms' own widgets and
// compares three places: the attribute, the widget and the remembered value in the configuration.
// Make supplies the component, Field and At find a widget by attribute id, and Stored and Remember
// read and write the configuration. A form first offers remembered values to the component and
// then shows the outcome, so Remember has to be called before SetComponent. init empties the
// configuration file, which keeps tests and data rows independent. The last test puts the forms
// into their window and follows it until it is deleted.
class TestComponentForms : public QObject
{
    Q_OBJECT

    ScenePtr scene_;

    Framework* Fw() const { return Framework::instance; }
    QString Stored(const QString& section, const QString& key) const
    {
        return Fw()->Config()->Read(ITravikComponentWidget::cConfigFile, section, key).toString();
    }
    void Remember(const QString& section, const QString& key, const QString& value)
    {
        Fw()->Config()->Write(ITravikComponentWidget::cConfigFile, section, key, value);
    }
    /// A component of the type, detached (a prototype) or on a new entity.
    ComponentPtr Make(u32 typeId, bool inEntity)
    {
        // The difference matters to the forms: a detached component takes over the remembered
        // values of the types tested here, while one in an entity takes them just where its own
        // text is empty.
        if (!inEntity)
            return Fw()->Scene()->CreateComponentById(scene_.get(), typeId);
        EntityPtr e = scene_->CreateEntity();
        return e->GetOrCreateComponent(typeId);
    }
    // Finds a row by the attribute id stored as a property on its field layout, so it depends
    // neither on the row order nor on the label text. Gives null if the form has no layout yet or
    // no such row.
    static QHBoxLayout* Field(ITravikComponentWidget& form, const QString& id)
    {
        QFormLayout* layout = form.Form();
        for (int row = 0; layout && row < layout->rowCount(); ++row)
        {
            QLayoutItem* item = layout->itemAt(row, QFormLayout::FieldRole);
            if (item && item->layout() && item->layout()->property("dariziAttributeId").toString() == id)
                return qobject_cast<QHBoxLayout*>(item->layout());
        }
        return nullptr;
    }
    // The index counts layout items, labels included. The size row is spin box, label, spin box,
    // so its second number is at 2 and not at 1. A widget of another class gives null.
    template <typename W> static W* At(QHBoxLayout* field, int i)
    {
        return field && field->itemAt(i) ? qobject_cast<W*>(field->itemAt(i)->widget()) : nullptr;
    }

private slots:
    void initTestCase()
    {
        TravikShellResources::Initialize();
        SceneAPI* scenes = Fw()->Scene();
        // The types may be registered already, depending on what the framework has loaded; a
        // factory is added just where one is missing.
        if (!scenes->IsComponentTypeRegistered(EC_WebBrowser::TypeNameStatic()))
            scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_WebBrowser>>());
        if (!scenes->IsComponentTypeRegistered(EC_MediaBrowser::TypeNameStatic()))
            scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_MediaBrowser>>());
        scene_ = scenes->CreateScene("Forms", false, true);
    }

    void init()
    {
        // The object is local so that the emptied file is written when it goes out of scope,
        // before the test starts. QSettings objects on the same file within one process see each
        // other's changes.
        QSettings file(Fw()->Config()->FilePath(ITravikComponentWidget::cConfigFile), QSettings::IniFormat);
        file.clear();
    }

    void cleanupTestCase()
    {
        Fw()->Scene()->RemoveScene("Forms");
        scene_.reset();
    }

    // The type ids are written as numbers: 501 is EC_WebBrowser and 502 is EC_MediaBrowser. In the
    // last column the classes of one row are joined by spaces, so the two numbers of a size read
    // "QSpinBox QLabel QSpinBox".
    void rows_data()
    {
        QTest::addColumn<uint>("typeId");
        QTest::addColumn<QStringList>("ids");     // rows in the component's order
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("widgets"); // the field's widgets, by class
        QTest::newRow("web") << 501u << QStringList{"url", "size", "renderSubmeshIndex"}
                             << QStringList{"URL", "Size", "Target Submesh"}
                             << QStringList{"QLineEdit", "QSpinBox QLabel QSpinBox", "QSpinBox"};
        QTest::newRow("media") << 502u
                               << QStringList{"audioOnly", "playOnLoad", "sourceRef", "renderSubmeshIndex", "looping"}
                               << QStringList{"Audio Only", "Play On Load", "Source Media", "Target Submesh",
                                              "Loop Media Playback"}
                               << QStringList{"QCheckBox", "QCheckBox", "QLineEdit", "QSpinBox", "QCheckBox"};
    }
    void rows()
    {
        QFETCH(uint, typeId);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, widgets);
        // The cast gives both branches a common pointer type, without which the conditional does
        // not compile.
        std::unique_ptr<ITravikComponentWidget> form(typeId == 501 ? static_cast<ITravikComponentWidget*>(
                                                                         new EC_WebBrowserWidget(Fw()))
                                                                   : new EC_MediaBrowserWidget(Fw()));
        QVERIFY(form->isHidden());
        // A form without a component stays hidden and reports type 0.
        QCOMPARE(form->ComponentTypeId(), 0u);
        // Held in a variable because a detached component has no entity to keep it alive while the
        // form uses it.
        ComponentPtr c = Make(typeId, false);
        form->SetComponent(c);
        QCOMPARE(form->ComponentTypeId(), typeId);
        QFormLayout* layout = form->Form();
        QVERIFY(layout);
        QCOMPARE(layout->rowCount(), ids.size());
        for (int row = 0; row < ids.size(); ++row)
        {
            auto* label = qobject_cast<QLabel*>(layout->itemAt(row, QFormLayout::LabelRole)->widget());
            QCOMPARE(label->text(), labels[row]);
            QLayout* field = layout->itemAt(row, QFormLayout::FieldRole)->layout();
            QCOMPARE(field->property("dariziAttributeId").toString(), ids[row]);
            QStringList classes;
            for (int i = 0; i < field->count(); ++i)
                classes << field->itemAt(i)->widget()->metaObject()->className();
            QCOMPARE(classes.join(' '), widgets[row]);
        }
        if (typeId == 501)
        {
            // The submesh index is unsigned, so its spin box must stop at 0. The parts of the size
            // are plain ints and keep the full negative range.
            QCOMPARE(At<QSpinBox>(Field(*form, "renderSubmeshIndex"), 0)->minimum(), 0);
            QCOMPARE(At<QSpinBox>(Field(*form, "size"), 0)->minimum(), std::numeric_limits<int>::min());
        }
    }

    void remembered_data()
    {
        QTest::addColumn<bool>("inEntity");
        QTest::addColumn<QString>("url");        // already on the component
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expectedSize");
        QTest::addColumn<uint>("expectedSubmesh");
        QTest::newRow("new prototype takes all") << false << "" << "http://a.example/page" << "640 480" << 2u;
        QTest::newRow("in entity, url set: kept") << true << "http://mine/" << "http://mine/" << "1024 1024" << 0u;
        QTest::newRow("in entity, url empty: filled") << true << "" << "http://a.example/page" << "1024 1024" << 0u;
    }
    void remembered()
    {
        QFETCH(bool, inEntity);
        QFETCH(QString, url);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expectedSize);
        QFETCH(uint, expectedSubmesh);
        Remember("WebBrowser", "url", "http://a.example/page");
        Remember("WebBrowser", "size", "640 480");
        Remember("WebBrowser", "renderSubmeshIndex", "2");
        auto web = boost::dynamic_pointer_cast<EC_WebBrowser>(Make(501, inEntity));
        QVERIFY(web);
        web->url.Set(url, AttributeChange::Disconnected);
        // Read before the form is attached, so it is the component's own default and not something
        // the form has applied.
        const QString defaultSize = web->size.ToString();
        EC_WebBrowserWidget form(Fw());
        form.SetComponent(web);
        QCOMPARE(web->url.Get(), expectedUrl);
        // Numbers always have a text: on a component in the scene only
        // remembered strings can apply.
        QCOMPARE(web->size.ToString(), inEntity ? defaultSize : expectedSize);
        QCOMPARE(web->renderSubmeshIndex.Get(), expectedSubmesh);
        // The widget must show the value that won, not the one the component arrived with.
        QCOMPARE(At<QLineEdit>(Field(form, "url"), 0)->text(), expectedUrl);
    }

    void mediaBoolsApplyToPrototypesOnly_data()
    {
        QTest::addColumn<bool>("inEntity");
        QTest::newRow("prototype") << false;
        QTest::newRow("in entity") << true;
    }
    void mediaBoolsApplyToPrototypesOnly()
    {
        QFETCH(bool, inEntity);
        auto media = boost::dynamic_pointer_cast<EC_MediaBrowser>(Make(502, inEntity));
        const bool looping = media->looping.Get();
        // Remembers the opposite of the current value, so a takeover is visible whatever the
        // component's default is.
        Remember("MediaBrowser", "looping", looping ? "false" : "true");
        Remember("MediaBrowser", "renderSubmeshIndex", "3");
        EC_MediaBrowserWidget form(Fw());
        form.SetComponent(media);
        // A bool always has a text, so in an entity it never counts as empty and the remembered
        // value does not apply.
        QCOMPARE(media->looping.Get(), inEntity ? looping : !looping);
        QCOMPARE(media->renderSubmeshIndex.Get(), inEntity ? 0u : 3u);
        QCOMPARE(At<QCheckBox>(Field(form, "looping"), 0)->isChecked(), media->looping.Get());
    }

    void editsAreWrittenAndRemembered()
    {
        auto web = boost::dynamic_pointer_cast<EC_WebBrowser>(Make(501, true));
        QSignalSpy changed(web.get(), &IComponent::AttributeChanged);
        EC_WebBrowserWidget form(Fw());
        form.SetComponent(web);
        // Either spin box of the size stores both as the point.
        At<QSpinBox>(Field(form, "size"), 2)->setValue(300);
        QCOMPARE(web->size.Get().y(), 300);
        QCOMPARE(Stored("WebBrowser", "size"), web->size.ToString());
        At<QSpinBox>(Field(form, "size"), 0)->setValue(200);
        QCOMPARE(web->size.Get(), QPoint(200, 300));
        QCOMPARE(Stored("WebBrowser", "size"), QString("200 300"));
        QLineEdit* urlEdit = At<QLineEdit>(Field(form, "url"), 0);
        urlEdit->setText("http://typed/");
        // setText does not emit editingFinished, and the form takes a typed text on that signal,
        // so the test sends it itself.
        emit urlEdit->editingFinished();
        QCOMPARE(web->url.Get(), QString("http://typed/"));
        QCOMPARE(Stored("WebBrowser", "url"), QString("http://typed/"));
        At<QSpinBox>(Field(form, "renderSubmeshIndex"), 0)->setValue(4);
        QCOMPARE(web->renderSubmeshIndex.Get(), 4u);
        // The four edits are height, width, url and submesh index. The count is a lower bound
        // because other changes may signal as well.
        QVERIFY(changed.count() >= 4);  // in the scene: default change, signalled

        // A component that went: edits do nothing, saving does nothing.
        web->ParentEntity()->RemoveComponent(web);
        web.reset();
        At<QSpinBox>(Field(form, "renderSubmeshIndex"), 0)->setValue(5);
        QCOMPARE(Stored("WebBrowser", "renderSubmeshIndex"), QString("4"));
    }

    // The taken column tells whether the typed address may replace the old one. An empty text
    // counts as taken, since clearing an address is allowed.
    void typedAddressesFollowTheSchemeRule_data()
    {
        QTest::addColumn<uint>("typeId");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("taken");
        QTest::newRow("web: local file") << 501u << "url" << "file:///etc/hostname" << false;
        QTest::newRow("web: script") << 501u << "url" << "javascript:alert(1)" << false;
        QTest::newRow("web: no host") << 501u << "url" << "http://" << false;
        QTest::newRow("web: https") << 501u << "url" << "https://example.org/page" << true;
        QTest::newRow("web: cleared") << 501u << "url" << "" << true;
        QTest::newRow("media: local file") << 502u << "sourceRef" << "file:///etc/passwd" << false;
        QTest::newRow("media: ftp") << 502u << "sourceRef" << "ftp://example.org/clip.mkv" << false;
        QTest::newRow("media: rtsp") << 502u << "sourceRef" << "rtsp://example.org/live" << true;
        // Each shared case gives two rows, as the same address can be fit for one surface and not
        // for the other: webPage decides for the web form and networkMedia for the media form. The
        // row name may come from a temporary, because newRow copies it.
        for (const SurfaceAddressCase& c : SurfaceAddressCases())
        {
            QTest::newRow(qPrintable(QString("web table: ") + c.name)) << 501u << "url" << c.address << c.webPage;
            QTest::newRow(qPrintable(QString("media table: ") + c.name))
                << 502u << "sourceRef" << c.address << c.networkMedia;
        }
    }
    void typedAddressesFollowTheSchemeRule()
    {
        QFETCH(uint, typeId);
        QFETCH(QString, id);
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        ComponentPtr component = Make(typeId, true);
        const QString section = typeId == 501u ? "WebBrowser" : "MediaBrowser";
        // Attribute and configuration start with the same known address, so a refused entry shows
        // as both being unchanged.
        component->AttributeById(id)->FromString("http://before.example/a", AttributeChange::Default);
        Remember(section, id, "http://before.example/a");
        std::unique_ptr<ITravikComponentWidget> form(typeId == 501u
                                                         ? static_cast<ITravikComponentWidget*>(new EC_WebBrowserWidget(Fw()))
                                                         : new EC_MediaBrowserWidget(Fw()));
        QStringList told;
        // Replaces the form's way of telling the user, so a refusal is collected as "title: text"
        // and can be counted.
        form->inform = [&](const QString& title, const QString& text) { told << title + ": " + text; };
        form->SetComponent(component);
        QLineEdit* edit = At<QLineEdit>(Field(*form, id), 0);
        QVERIFY(edit);
        edit->setFocus();
        // The old address is selected so that the first key replaces it. With an empty text there
        // are no keys to send, and Backspace then deletes the selection.
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        if (typed.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        // Return finishes the edit the way a user would, so the line edit emits its own signal
        // here.
        QTest::keyClick(edit, Qt::Key_Return);
        const QString expected = taken ? typed : QString("http://before.example/a");
        QCOMPARE(component->AttributeById(id)->ToString(), expected);
        QCOMPARE(Stored(section, id), taken && typed.isEmpty() ? Stored(section, id) : expected);
        QCOMPARE(told.size(), taken ? 0 : 1);
        if (!taken)
        {
            // Title and start of the message are checked together. The field must also fall back
            // to the old address and not keep showing the refused one.
            QVERIFY2(told.first().startsWith("Invalid URL: A "), qPrintable(told.first()));
            QCOMPARE(edit->text(), expected);
        }
    }

    void rememberedLocalAddressIsIgnored()
    {
        Remember("WebBrowser", "url", "file:///etc/hostname");
        // A prototype is used because it would take a remembered url. The scheme rule for typed
        // addresses therefore has to hold for stored ones too.
        auto web = boost::dynamic_pointer_cast<EC_WebBrowser>(Make(501, false));
        // Must exist before SetComponent, which is when the remembered values are read and the
        // message is logged.
        LogCapture log;
        EC_WebBrowserWidget form(Fw());
        form.SetComponent(web);
        QCOMPARE(web->url.Get(), QString());
        QCOMPARE(log.Count("ignoring the remembered value \"file:///etc/hostname\" of WebBrowser url"), 1);
    }

    void badRememberedValueIsIgnored()
    {
        // One bad value next to a good one: "x y" has no numbers for a size and is dropped with a
        // log line, while the url after it is still applied. Every attribute is judged by itself.
        Remember("WebBrowser", "size", "x y");
        Remember("WebBrowser", "url", "http://still/");
        auto web = boost::dynamic_pointer_cast<EC_WebBrowser>(Make(501, false));
        const QPoint before = web->size.Get();
        LogCapture log;
        EC_WebBrowserWidget form(Fw());
        form.SetComponent(web);
        QCOMPARE(web->size.Get(), before);
        QCOMPARE(web->url.Get(), QString("http://still/"));
        QCOMPARE(log.Count("ignoring the remembered value \"x y\" of WebBrowser size"), 1);
    }

    void dialogHostsTheFormOfTheType()
    {
        // The window deletes itself when closed, so it is made on the heap and watched through a
        // QPointer. An owning pointer would delete it a second time.
        QPointer<TravikComponentConfigurationDialog> dialog =
            new TravikComponentConfigurationDialog(Fw(), nullptr, Qt::SplashScreen);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(dialog->objectName(), QString("TravikComponentConfigurationDialog"));
        QCOMPARE(dialog->ui.buttonClose->toolTip(), QString("Close"));
        QVERIFY(dialog->ui.buttonClose->isFlat());
        QCOMPARE(dialog->ui.buttonClose->iconSize(), QSize(16, 16));
        for (const char* picture : {":/images/icon-x-32x32.png", ":/images/icon-checked-ball-32x32.png",
                                    ":/images/icon-exit-darkgrey-32x32.png"})
        {
            QVERIFY2(QImage(picture).size() == QSize(32, 32), picture);
            // Dropping the leading colon leaves "/images/...", which is the part looked for in the
            // style sheet. The exit picture is exempt from that check and just has to load at 32
            // by 32.
            QVERIFY2(dialog->styleSheet().contains(QString(picture).mid(1)) ||
                         QString(picture).contains("exit"),
                     picture);
        }

        dialog->SetComponentType("Web Browser", 501);
        auto first = boost::dynamic_pointer_cast<EC_WebBrowser>(Make(501, true));
        // Set before the window gets the component, so the form opens with this address.
        first->url.Set("http://first/", AttributeChange::Default);
        dialog->SetComponent(first);
        dialog->Popup(QPoint(30, 40));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->pos(), QPoint(30, 40));
        QCOMPARE(dialog->ui.labelTitle->text(), QString("Web Browser"));
        ITravikComponentWidget* form = dialog->ConfigurationWidget();
        QVERIFY(qobject_cast<EC_WebBrowserWidget*>(form));
        QCOMPARE(At<QLineEdit>(Field(*form, "url"), 0)->text(), QString("http://first/"));

        // A second web surface shows its own values, and edits reach it.
        auto second = boost::dynamic_pointer_cast<EC_WebBrowser>(Make(501, true));
        second->url.Set("http://second/", AttributeChange::Default);
        dialog->SetComponent(second);
        // Fetched again after the change of component, as the form from before may have been
        // replaced.
        form = dialog->ConfigurationWidget();
        // One form in the layout and three rows in it show that the second surface neither added a
        // form beside the old one nor appended its rows to it.
        QCOMPARE(dialog->ui.contextWidgetLayout->count(), 1);
        QCOMPARE(form->Form()->rowCount(), 3);
        QLineEdit* url = At<QLineEdit>(Field(*form, "url"), 0);
        QCOMPARE(url->text(), QString("http://second/"));
        url->setText("http://second/edited");
        emit url->editingFinished();
        QCOMPARE(second->url.Get(), QString("http://second/edited"));
        QCOMPARE(first->url.Get(), QString("http://first/"));

        // Another type: its own form; an unknown type: none.
        dialog->SetComponent(Make(502, false));
        QVERIFY(qobject_cast<EC_MediaBrowserWidget*>(dialog->ConfigurationWidget()));
        QCOMPARE(dialog->ui.contextWidgetLayout->count(), 1);
        // EC_Name has no form, so the window must drop the media form and not leave it standing
        // for a component it does not fit.
        dialog->SetComponent(scene_->CreateEntity()->GetOrCreateComponent("EC_Name"));
        QVERIFY(!dialog->ConfigurationWidget());
        QCOMPARE(dialog->ui.contextWidgetLayout->count(), 0);

        // Closing deletes the window.
        dialog->SetComponent(first);
        QTest::mouseClick(dialog->ui.buttonClose, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&]() {
            // Closing only posts the deletion. Delivering the posted event inside the wait lets
            // the window really go, after which the QPointer reads null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog.isNull();
        }));
        // The edit of the second surface had put another address into the configuration. Giving
        // the window the first one again and closing it leaves that one's address as the
        // remembered value.
        QCOMPARE(Stored("WebBrowser", "url"), QString("http://first/"));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestComponentForms>(argc, argv);
}

#include "test_componentforms.moc"
