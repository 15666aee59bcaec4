// The web surface under the windowless render system (no display): the start
// of its program and the channel, its failures and the restart, 3D mouse and
// keys on a real ray cast, and the shared browsing messages on the client
// side (sent to a real host server on loopback, and received).
#include "WebBrowserTestSupport.h"

#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_WebBrowserNetwork.h"
#include "InputAPI.h"
#include "Server.h"
#include "SurfaceAddressCases.h"
#include "TestSupport.h"
#include "UserConnection.h"

#include <QSharedMemory>

#include <signal.h>

using namespace BrowserProtocol;
using namespace ECWebBrowserNetwork;

class TestWebBrowser : public QObject
{
    Q_OBJECT
    std::unique_ptr<ComponentsFixture> f_;

    /// A scene with the camera at the origin and a web surface on a quad 3 units ahead.
    boost::shared_ptr<EC_WebBrowser> Surface(const QString& sceneName, EntityPtr* panelOut = nullptr)
    {
        ScenePtr scene = f_->NewScene(sceneName);
        f_->Camera(scene);
        WebTest::MakeUvQuad(f_->files.filePath("quad.mesh"));
        EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -3), "local://quad.mesh");
        if (!PumpFramesUntil(f_->Fw(), [&]() { return panel->Component<EC_Mesh>()->OgreEntity() != nullptr; }))
            return nullptr;
        auto web = ComponentsFixture::AddWeb(panel);
        if (panelOut)
            *panelOut = panel;
        return web;
    }
    /// Grants the surface its place and plays the browser on its port:
    /// the connection arrives after refused attempts, with the token first.
    bool Connect(const boost::shared_ptr<EC_WebBrowser>& web, WebTest::PlayedBrowser& browser)
    {
        QSignalSpy refused(&web->Link(), &HelperLink::SocketError);
        f_->Pass();
        if (!web->Link().HasProcess() || web->Link().IsConnected())
            return false;
        if (!PumpFramesUntil(f_->Fw(), [&]() { return refused.count() >= 2; }))
            return false;
        return browser.Listen(web->IpcPort()) && browser.Accept(f_->Fw()) && browser.WaitFor(f_->Fw(), 3);
    }
    bool InViewAndReach(const boost::shared_ptr<EC_WebBrowser>& web)
    {
        return PumpFramesUntil(f_->Fw(), [&]() { return web->IsInView() && web->IsInDistance(); }, 20000);
    }
    /// The middle of the camera's view.
    QPoint Centre() const
    {
        const QSize view = f_->camera->Component<EC_Camera>()->ViewSize();
        return QPoint(view.width() / 2, view.height() / 2);
    }
    bool Mouse(MouseEvent::EventType type, MouseEvent::MouseButton button = MouseEvent::NoButton, int z = 0)
    {
        MouseEvent e;
        e.eventType = type;
        e.button = button;
        e.x = Centre().x();
        e.y = Centre().y();
        e.relativeZ = z;
        return f_->Fw()->Input()->DeliverMouseEvent(&e);
    }
    bool Key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text)
    {
        QKeyEvent qt(type, key, modifiers, text);
        KeyEvent e;
        e.eventType = type == QEvent::KeyPress ? KeyEvent::KeyPressed : KeyEvent::KeyReleased;
        e.keyCode = key;
        e.modifiers = modifiers;
        e.text = text;
        e.qtEvent = &qt;
        return f_->Fw()->Input()->DeliverKeyEvent(&e, false);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<u32>("u32");
        qRegisterMetaType<kNet::message_id_t>("kNet::message_id_t");
        qRegisterMetaType<kNet::packet_id_t>("kNet::packet_id_t");
        qRegisterMetaType<size_t>("size_t");
        qRegisterMetaType<QAbstractSocket::SocketError>();
        qputenv("TRAVIK_WEBBROWSER_TEST_ENGINE", "1");
        // Apart from the ports the other components tests' surfaces take.
        EC_WebBrowser::SetIpcPortRange(44000, EC_WebBrowser::LastIpcPort);
    }
    void init() { f_.reset(new ComponentsFixture); }
    void cleanup() { f_.reset(); }

    void startSendsTokenSizeAndAddress();
    void portAndSegmentChoice();
    void failures_data();
    void failures();
    void realProgramAndRestartAfterCrash();
    void rayToPagePixel_data();
    void rayToPagePixel();
    void mouseAndKeys();
    void messageBytes_data();
    void messageBytes();
    void receivedMessages();
    void addressRule_data();
    void addressRule();
    void synchronisedClientSends();
    void connectionToItselfIsRefused();
};

void TestWebBrowser::startSendsTokenSizeAndAddress()
{
    WebTest::StandInProgram program;
    WebTest::InstallFolder folder(program.Folder());
    auto web = Surface("Start");
    QVERIFY(web);
    web->url.Set("http://127.0.0.1/first");
    web->size.Set(QPoint(640, 480));
    WebTest::PlayedBrowser browser;
    QVERIFY(Connect(web, browser));
    const quint16 port = web->IpcPort();
    QVERIFY(port >= 44000 && port <= EC_WebBrowser::LastIpcPort);
    // Started with port, key and our pid; the token came in the environment and first on the channel.
    QCOMPARE(program.Read("args"), QString("--port %1 --id cef_ipc_mem_%1_640x480 --pid %2")
                                       .arg(port).arg(QCoreApplication::applicationPid()).toUtf8());
    QCOMPARE(browser.Types(), (QList<MessageType>{TypeToken, TypeResize, TypeUrl}));
    QVERIFY(!program.Read("token").isEmpty());
    QCOMPARE(browser.received[0].text.text, program.Read("token"));
    QCOMPARE(browser.received[1].resize.width, 640);
    QCOMPARE(browser.received[1].resize.height, 480);
    QCOMPARE(browser.received[2].url.url, QByteArray("http://127.0.0.1/first"));
    QCOMPARE(web->Segment().Key(), QString("cef_ipc_mem_%1_640x480").arg(port));

    // A new address goes at once.
    web->url.Set("  http://127.0.0.1/second ");
    QVERIFY(browser.WaitFor(f_->Fw(), 4));
    QCOMPARE(browser.received[3].url.url, QByteArray("http://127.0.0.1/second"));

    // A size below 10 is raised quietly; the new segment is white before the size goes.
    QSignalSpy changes(web.get(), &IComponent::AttributeChanged);
    web->size.Set(QPoint(4, 700));
    QCOMPARE(web->size.Get(), QPoint(10, 700));
    QCOMPARE(changes.count(), 1);
    QVERIFY(browser.WaitFor(f_->Fw(), 5));
    QCOMPARE(browser.received[4].type, TypeResize);
    QCOMPARE(browser.received[4].resize.width, 10);
    QCOMPARE(browser.received[4].resize.height, 700);
    QCOMPARE(web->Segment().Key(), QString("cef_ipc_mem_%1_10x700").arg(port));
    {
        QSharedMemory segment(web->Segment().Key());
        QVERIFY(segment.attach(QSharedMemory::ReadOnly));
        QVERIFY(segment.size() >= 10 * 700 * 4);
        const QByteArray bytes(static_cast<const char*>(segment.constData()), 10 * 700 * 4);
        QCOMPARE(bytes.count(char(0xFF)), bytes.size());
    }

    // A segment of the next key that is too small is refused: the surface resets.
    QSharedMemory tooSmall(QString("cef_ipc_mem_%1_20x20").arg(port));
    QVERIFY(tooSmall.create(16));
    LogRecorder log;
    web->size.Set(QPoint(20, 20));
    QCOMPARE(WebTest::Count(log.errors, "Failed to attach to resized IPC memory."), 1);
    QVERIFY(!web->Link().HasSocket());
    QVERIFY(!web->HasRunPermission());
    QVERIFY(!web->Segment().IsAttached());
    PumpFrames(f_->Fw(), 100);
    QCOMPARE(browser.received.size(), 5);
}

void TestWebBrowser::portAndSegmentChoice()
{
    WebTest::StandInProgram program;
    WebTest::InstallFolder folder(program.Folder());
    EntityPtr panel;
    auto first = Surface("Ports", &panel);
    QVERIFY(first);
    auto second = ComponentsFixture::AddWeb(panel);
    // A pass on a slow machine may have granted the first already.
    first->SetRunPermission(false);
    // A port another process listens on is skipped, and so is one another process has claimed.
    const quint16 candidate = first->FreeIpcPort();
    QVERIFY(candidate >= 44000);
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, candidate));
    const quint16 next = first->FreeIpcPort();
    QVERIFY(next > candidate);
    HelperSegment::Release(HelperPortClaim::Key(next)); // a claim left by a host that crashed
    QSharedMemory claimed(HelperPortClaim::Key(next));
    QVERIFY(claimed.create(1));
    // A segment of the key that is smaller than the page is refused: no program.
    const quint16 chosen = first->FreeIpcPort(next + 1);
    const QString key = QString("cef_ipc_mem_%1_1024x1024").arg(chosen);
    HelperSegment::Release(key); // a leftover that nobody uses
    QSharedMemory small(key);
    QVERIFY2(small.create(64), qPrintable(small.errorString()));
    LogRecorder log;
    first->SetRunPermission(true);
    QVERIFY2(WebTest::Count(log.errors, "Failed to create required memory block of size: 4194304 Error: ") == 1,
             qPrintable(QString("granted %1 port %2 chosen %3 errors: %4")
                            .arg(first->HasRunPermission()).arg(first->IpcPort()).arg(chosen).arg(log.errors.join(" | "))));
    QVERIFY(!first->Link().HasProcess());
    small.detach();
    // Two surfaces of one scene never share a port.
    first->SetRunPermission(false);
    LogRecorder log2;
    f_->Pass();
    QVERIFY2(first->Link().HasSocket() && second->Link().HasSocket(),
             qPrintable(QString("granted %1 %2 errors: %3").arg(first->HasRunPermission()).arg(second->HasRunPermission())
                            .arg(log2.errors.join(" | "))));
    QVERIFY(first->IpcPort() != second->IpcPort());
    for (quint16 taken : {candidate, next})
        QVERIFY(first->IpcPort() != taken && second->IpcPort() != taken);
}

void TestWebBrowser::failures_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("error");
    QTest::newRow("program missing") << false << "[EC_WebBrowser]: OnIpcProcessError: FailedToStart";
    QTest::newRow("connection refused 100 times")
        << true << "[EC_WebBrowser]: Unable to connect to TravikWebBrowser process after 100 retries: ConnectionRefusedError.";
}

void TestWebBrowser::failures()
{
    QFETCH(bool, present);
    QFETCH(QString, error);
    WebTest::StandInProgram program(present);
    WebTest::InstallFolder folder(program.Folder());
    auto web = Surface("Failures");
    QVERIFY(web);
    web->Link().SetRetryIntervalMs(1);
    LogRecorder log;
    QSignalSpy closed(web.get(), &EC_WebBrowser::BrowserClosed);
    f_->Pass();
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return WebTest::Count(log.errors, error) == 1; }, 20000));
    // A failure resets the surface and lets a later pass grant it again.
    QVERIFY(!web->HasRunPermission());
    QVERIFY(!web->Link().HasProcess() && !web->Link().HasSocket());
    QVERIFY(!web->Segment().IsAttached());
    QCOMPARE(closed.count(), 1);
    f_->Pass();
    QVERIFY(web->HasRunPermission());
    QVERIFY(web->Link().HasSocket());
}

void TestWebBrowser::realProgramAndRestartAfterCrash()
{
    auto web = Surface("Real");
    QVERIFY(web);
    web->url.Set("http://127.0.0.1/page");
    QSignalSpy created(web.get(), &EC_WebBrowser::BrowserCreated);
    QSignalSpy started(web.get(), &EC_WebBrowser::LoadStarted);
    QSignalSpy completed(web.get(), &EC_WebBrowser::LoadCompleted);
    f_->Pass();
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return completed.count() > 0; }, 30000));
    QCOMPARE(created.count(), 1);
    QCOMPARE(started.first().at(1).toString(), QString("http://127.0.0.1/page"));
    QCOMPARE(web->CurrentUrl(), QString("http://127.0.0.1/page"));
    // Killed: "Crashed", a reset, and a new program on a later pass.
    LogRecorder log;
    QVERIFY(web->Link().Process());
    ::kill(pid_t(web->Link().Process()->processId()), SIGKILL);
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return WebTest::Count(log.errors, "OnIpcProcessError: Crashed") == 1; }));
    QVERIFY(!web->HasRunPermission());
    QCOMPARE(web->CurrentUrl(), QString("http://127.0.0.1/page")); // the attribute again
    f_->Pass();
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return created.count() == 2 && completed.count() == 2; }, 30000));
}

void TestWebBrowser::rayToPagePixel_data()
{
    QTest::addColumn<float>("u");
    QTest::addColumn<float>("v");
    QTest::addColumn<QPoint>("pixel");
    QTest::newRow("middle, upper quarter") << 0.5f << 0.25f << QPoint(512, 256);
    QTest::newRow("just before the right edge") << 0.9999f << 0.f << QPoint(1023, 0);
    QTest::newRow("origin") << 0.f << 0.f << QPoint(0, 0);
}

void TestWebBrowser::rayToPagePixel()
{
    QFETCH(float, u);
    QFETCH(float, v);
    QFETCH(QPoint, pixel);
    QCOMPARE(EC_WebBrowser::PagePixel(QSize(1024, 1024), u, v), pixel);
}

void TestWebBrowser::mouseAndKeys()
{
    WebTest::StandInProgram program;
    WebTest::InstallFolder folder(program.Folder());
    auto web = Surface("Input");
    QVERIFY(web);
    WebTest::PlayedBrowser browser;
    QVERIFY(Connect(web, browser));
    QVERIFY(InViewAndReach(web));
    QVERIFY(web->InputContextOf());
    QCOMPARE(web->InputContextOf()->Name(), QString("EC_WebBrowser"));
    QCOMPARE(web->InputContextOf()->Priority(), 1000);
    browser.received.clear();

    // Keys before a left press on the page do not reach it and are not handled.
    QVERIFY(!Key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    // The ray hits the quad's middle: u, v 0.5 on a 1024 page.
    QVERIFY(Mouse(MouseEvent::MouseMove));
    QVERIFY(browser.WaitFor(f_->Fw(), 2));
    QCOMPARE(browser.Types(), (QList<MessageType>{TypeFocusIn, TypeMouseMove}));
    QCOMPARE(browser.received[1].mouseMove.x, 512);
    QCOMPARE(browser.received[1].mouseMove.y, 512);
    QVERIFY(web->IsFocused() && !web->IsKeyboardFocused());

    struct Click
    {
        MouseEvent::EventType type;
        MouseEvent::MouseButton button;
        int z;
        qint16 count;
        bool left, right, middle;
    };
    const QList<Click> clicks = {
        {MouseEvent::MousePressed, MouseEvent::RightButton, 0, 1, false, true, false},
        {MouseEvent::MousePressed, MouseEvent::MiddleButton, 0, 1, false, false, true},
        {MouseEvent::MousePressed, MouseEvent::LeftButton, 0, 1, true, false, false},
        {MouseEvent::MouseDoubleClicked, MouseEvent::LeftButton, 0, 2, true, false, false},
        {MouseEvent::MouseReleased, MouseEvent::LeftButton, 0, 0, true, false, false},
        {MouseEvent::MouseScroll, MouseEvent::NoButton, -120, -120, true, true, true},
    };
    for (int i = 0; i < clicks.size(); ++i)
    {
        const Click& c = clicks[i];
        QVERIFY(Mouse(c.type, c.button, c.z));
        QVERIFY(browser.WaitFor(f_->Fw(), 3 + i));
        const Message& m = browser.received.last();
        QCOMPARE(m.type, TypeMouseButton);
        QCOMPARE(m.mouseButton.x, 512);
        QCOMPARE(m.mouseButton.clickCountOrDelta, c.count);
        QCOMPARE(m.mouseButton.left, c.left);
        QCOMPARE(m.mouseButton.right, c.right);
        QCOMPARE(m.mouseButton.middle, c.middle);
        // A right or middle press does not give the keyboard to the page; a left one does.
        if (i < 2)
            QVERIFY(!web->IsKeyboardFocused());
    }
    QVERIFY(web->IsKeyboardFocused());
    browser.received.clear();

    // A press: down, then the character; a release: up. Qt key and modifiers.
    QVERIFY(Key(QEvent::KeyPress, Qt::Key_B, Qt::ShiftModifier, "B"));
    QVERIFY(Key(QEvent::KeyRelease, Qt::Key_B, Qt::ShiftModifier, "B"));
    QVERIFY(browser.WaitFor(f_->Fw(), 3));
    QCOMPARE(browser.Types(), (QList<MessageType>{TypeKeyboard, TypeKeyboard, TypeKeyboard}));
    const KeyboardMessage down = browser.received[0].keyboard, chr = browser.received[1].keyboard,
                          up = browser.received[2].keyboard;
    QCOMPARE(down.keyType, qint8(1));
    QCOMPARE(down.keyCode, int(Qt::Key_B));
    QCOMPARE(down.modifiers, int(Qt::ShiftModifier));
    QCOMPARE(down.character, 0);
    QCOMPARE(chr.keyType, qint8(2));
    QCOMPARE(chr.character, int('B'));
    QCOMPARE(chr.characterNoModifiers, int('b'));
    QCOMPARE(up.keyType, qint8(0));
    QCOMPARE(up.keyCode, int(Qt::Key_B));
    browser.received.clear();

    // The pointer leaves the surface: focus out, keys no longer go.
    f_->MoveCamera(float3(10, 0, 0));
    QVERIFY(!Mouse(MouseEvent::MouseMove));
    QVERIFY(browser.WaitFor(f_->Fw(), 1));
    QCOMPARE(browser.received[0].type, TypeFocusOut);
    QVERIFY(!web->IsFocused() && !web->IsKeyboardFocused());
    QVERIFY(!Key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));

    // Both inputs off releases the context; one back on makes a new one.
    web->mouseInput.Set(false);
    web->keyboardInput.Set(false);
    QVERIFY(!web->InputContextOf());
    web->keyboardInput.Set(true);
    QVERIFY(web->InputContextOf());
}

void TestWebBrowser::messageBytes_data()
{
    QTest::addColumn<u32>("id");
    QTest::addColumn<QByteArray>("golden");
    QTest::newRow("500") << u32(500) << QByteArray::fromHex("07000000" "02000000" "3412" "ffff");
    QTest::newRow("501 wheel") << u32(501) << QByteArray::fromHex("07000000" "02000000" "0a00" "1400" "ff" "88ff");
    QTest::newRow("502") << u32(502) << QByteArray::fromHex("07000000" "02000000" "01" "0800") + "http://x";
}

void TestWebBrowser::messageBytes()
{
    QFETCH(u32, id);
    QFETCH(QByteArray, golden);
    QByteArray written;
    if (id == 500)
    {
        MsgMouseMove m;
        m.entityId = 7;
        m.componentId = 2;
        m.x = 0x1234;
        m.y = 0xFFFF;
        written = Body(m);
        MsgMouseMove back;
        QVERIFY(TryDecode(golden.constData(), size_t(golden.size()), &back));
        QCOMPARE(back.y, u16(65535));
        QCOMPARE(std::string(MsgMouseMove::Name()), std::string("EC_WebBrowserMsgMouseMove"));
    }
    else if (id == 501)
    {
        MsgMouseButton m;
        m.entityId = 7;
        m.componentId = 2;
        m.x = 10;
        m.y = 20;
        m.button = MsgMouseButton::WheelButton;
        m.clickCountOrDelta = -120;
        written = Body(m);
        MsgMouseButton back;
        QVERIFY(TryDecode(golden.constData(), size_t(golden.size()), &back));
        QCOMPARE(back.clickCountOrDelta, s16(-120));
    }
    else
    {
        MsgBrowserAction m;
        m.entityId = 7;
        m.componentId = 2;
        m.action = BrowserActionLoadUrl;
        m.url = "http://x";
        written = Body(m);
        QCOMPARE(m.Size(), size_t(19));
        MsgBrowserAction back;
        QVERIFY(TryDecode(golden.constData(), size_t(golden.size()), &back));
        QCOMPARE(back.url, QByteArray("http://x"));
    }
    QCOMPARE(written.toHex(), golden.toHex());
    QVERIFY(MsgMouseMove().reliable && MsgMouseMove().inOrder && MsgMouseMove().priority == 100);
    // Every shorter body is refused, also by the decoder of the other messages.
    for (int n = 0; n < golden.size(); ++n)
    {
        MsgMouseMove a;
        MsgMouseButton b;
        MsgBrowserAction c;
        const bool decoded = id == 500 ? TryDecode(golden.constData(), size_t(n), &a)
                             : id == 501 ? TryDecode(golden.constData(), size_t(n), &b)
                                         : TryDecode(golden.constData(), size_t(n), &c);
        QVERIFY2(!decoded, qPrintable(QString::number(n)));
    }
}

void TestWebBrowser::receivedMessages()
{
    WebTest::StandInProgram program;
    WebTest::InstallFolder folder(program.Folder());
    auto web = Surface("Receive");
    QVERIFY(web);
    WebTest::PlayedBrowser browser;
    QVERIFY(Connect(web, browser));
    // The page reports its address: a received one that differs only in letter case is another page.
    browser.Send(TypedStringMessage(TypeLoadStart, " http://127.0.0.1/Page ").Serialize());
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return web->CurrentUrl() == "http://127.0.0.1/Page"; }));
    browser.received.clear();
    const u32 entity = web->ParentEntity()->Id(), component = web->Id();
    auto action = [&](u8 a, const QByteArray& address, u32 e) {
        MsgBrowserAction m;
        m.entityId = e;
        m.componentId = component;
        m.action = a;
        m.url = address;
        const QByteArray body = Body(m);
        web->OnClientMessageReceived(0, 502, body.constData(), size_t(body.size()));
    };
    action(BrowserActionLoadUrl, "http://127.0.0.1/Page", entity);  // the same: nothing
    action(BrowserActionLoadUrl, "", entity);                       // empty: nothing
    action(BrowserActionLoadUrl, "http://127.0.0.1/other", entity + 1); // another entity: nothing
    action(9, "http://127.0.0.1/other", entity);                    // unknown action: nothing
    action(BrowserActionLoadUrl, "http://127.0.0.1/page", entity);  // letter case differs: loaded
    QVERIFY(browser.WaitFor(f_->Fw(), 1));
    QCOMPARE(browser.Types(), QList<MessageType>{TypeUrl});
    QCOMPARE(browser.received[0].url.url, QByteArray("http://127.0.0.1/page"));

    // A wheel step from the network focuses first; a button does not; positions are unsigned.
    MsgMouseButton wheel;
    wheel.entityId = entity;
    wheel.componentId = component;
    wheel.x = 65535;
    wheel.y = 3;
    wheel.button = MsgMouseButton::WheelButton;
    wheel.clickCountOrDelta = 240;
    QByteArray body = Body(wheel);
    web->OnClientMessageReceived(0, 501, body.constData(), size_t(body.size()));
    // A short body has no effect.
    web->OnClientMessageReceived(0, 501, body.constData(), size_t(body.size() - 1));
    MsgMouseMove move;
    move.entityId = entity;
    move.componentId = component;
    move.x = 40;
    move.y = 50;
    body = Body(move);
    web->OnClientMessageReceived(0, 500, body.constData(), size_t(body.size()));
    web->OnClientMessageReceived(0, 500, body.constData(), 11);
    QVERIFY(browser.WaitFor(f_->Fw(), 4));
    PumpFrames(f_->Fw(), 50);
    QCOMPARE(browser.Types(), (QList<MessageType>{TypeUrl, TypeFocusIn, TypeMouseButton, TypeMouseMove}));
    const MouseButtonMessage b = browser.received[2].mouseButton;
    QCOMPARE(b.x, 65535);
    QVERIFY(b.IsWheel());
    QCOMPARE(b.clickCountOrDelta, qint16(240));
    QCOMPARE(browser.received[3].mouseMove.x, 40);
    // A remote unfocus.
    action(BrowserActionUnfocus, QByteArray(), entity);
    QVERIFY(browser.WaitFor(f_->Fw(), 5));
    QCOMPARE(browser.received[4].type, TypeFocusOut);
}

void TestWebBrowser::addressRule_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("loaded");
    for (const SurfaceAddressCase& c : SurfaceAddressCases())
        QTest::newRow(c.name) << c.address << c.webPage;
}

void TestWebBrowser::addressRule()
{
    // The address set by the world and the one another client navigated to
    // (a message from the server) reach the page only as web pages; anything
    // else blanks the page, with one warning for both.
    QFETCH(QString, address);
    QFETCH(bool, loaded);
    WebTest::StandInProgram program;
    WebTest::InstallFolder folder(program.Folder());
    auto web = Surface("Rule");
    QVERIFY(web);
    WebTest::PlayedBrowser browser;
    QVERIFY(Connect(web, browser));
    LogRecorder log;
    web->url.Set(address);
    QVERIFY(browser.WaitFor(f_->Fw(), 4));
    MsgBrowserAction m;
    m.entityId = web->ParentEntity()->Id();
    m.componentId = web->Id();
    m.action = BrowserActionLoadUrl;
    m.url = address.toUtf8();
    const QByteArray body = Body(m);
    web->OnClientMessageReceived(0, 502, body.constData(), size_t(body.size()));
    QVERIFY(browser.WaitFor(f_->Fw(), 5));
    const QByteArray expected = loaded ? address.trimmed().toUtf8() : QByteArray("about:blank");
    QCOMPARE(browser.received[3].type, TypeUrl);
    QCOMPARE(browser.received[3].url.url, expected);
    QCOMPARE(browser.received[4].type, TypeUrl);
    QCOMPARE(browser.received[4].url.url, expected);
    QCOMPARE(WebTest::Count(log.warnings, "[EC_WebBrowser]: Refused web page address '" + address.trimmed() +
                                              "': a web surface loads only http and https addresses."),
             loaded ? 0 : 1);
}

void TestWebBrowser::synchronisedClientSends()
{
    // A real host server on loopback: this process's client logs in to it.
    DariziLogic::Server server(f_->Fw());
    QVERIFY(server.Start(0));
    QList<QPair<u32, QByteArray>> heard;
    connect(&server, &DariziLogic::Server::MessageReceived, this,
            [&](UserConnection*, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                if (id >= 500 && id <= 502)
                    heard << qMakePair(u32(id), QByteArray(data, int(n)));
            });
    DariziLogic::Client* client = f_->Fw()->GetModule<DariziLogic::DariziLogicModule>()->GetClient();
    QVERIFY(client);
    QSignalSpy connected(client, SIGNAL(Connected(UserConnectedResponseData*)));
    client->Login("127.0.0.1", server.Port(), "sync", "", "udp");
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return connected.count() > 0; }));

    WebTest::StandInProgram program;
    WebTest::InstallFolder folder(program.Folder());
    auto web = Surface("Sync");
    QVERIFY(web);
    web->url.Set("http://127.0.0.1/shared");
    WebTest::PlayedBrowser browser;
    QVERIFY(Connect(web, browser));
    QVERIFY(InViewAndReach(web));
    // Becoming the synchronised client loads the address and tells the others.
    web->synchronizedClient.Set(int(client->ConnectionId()));
    QVERIFY(web->IsSynchronizedClient());
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return !heard.isEmpty(); }));
    MsgBrowserAction announced;
    QVERIFY(TryDecode(heard[0].second.constData(), size_t(heard[0].second.size()), &announced));
    QCOMPARE(heard[0].first, u32(502));
    QCOMPARE(announced.url, QByteArray("http://127.0.0.1/shared"));
    heard.clear();

    // Ten moves within one 0.05 s window: one 500, with the last position.
    for (int i = 0; i < 10; ++i)
        QVERIFY(Mouse(MouseEvent::MouseMove));
    QVERIFY(web->PendingMouseMove().pending);
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return !web->PendingMouseMove().pending; }));
    PumpFramesUntil(f_->Fw(), [&]() { return heard.size() >= 2; }, 500);
    QList<u32> ids;
    for (const auto& h : heard)
        ids << h.first;
    QVERIFY2(ids.count(500) == 1, qPrintable(QString::number(ids.count(500))));
    heard.clear();
    // A press right after a move: only 501, the pending move is dropped.
    QVERIFY(Mouse(MouseEvent::MouseMove));
    QVERIFY(Mouse(MouseEvent::MousePressed, MouseEvent::LeftButton));
    QVERIFY(!web->PendingMouseMove().pending);
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return !heard.isEmpty(); }));
    PumpFrames(f_->Fw(), 200);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard[0].first, u32(501));
    MsgMouseButton press;
    QVERIFY(TryDecode(heard[0].second.constData(), size_t(heard[0].second.size()), &press));
    QCOMPARE(press.button, u8(1));
    QCOMPARE(press.clickCountOrDelta, s16(1));
    QCOMPARE(press.x, u16(512));
    // A load start the page reports goes to the others as received, untrimmed.
    heard.clear();
    browser.Send(TypedStringMessage(TypeLoadStart, "http://127.0.0.1/next ").Serialize());
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return !heard.isEmpty(); }));
    MsgBrowserAction load;
    QVERIFY(TryDecode(heard[0].second.constData(), size_t(heard[0].second.size()), &load));
    QCOMPARE(load.action, u8(BrowserActionLoadUrl));
    QCOMPARE(load.url, QByteArray("http://127.0.0.1/next "));
    // The synchronised client is within reach at any distance.
    f_->MoveCamera(float3(0, 0, 200));
    PumpFrames(f_->Fw(), 700);
    QVERIFY(web->IsInDistance());
    f_->MoveCamera(float3::zero);
    PumpFrames(f_->Fw(), 700);
    // Another client synchronised: this one's pointer does nothing and passes on.
    web->synchronizedClient.Set(int(client->ConnectionId()) + 1);
    QVERIFY(!web->IsSynchronizedClient());
    browser.received.clear();
    heard.clear();
    QVERIFY(!Mouse(MouseEvent::MousePressed, MouseEvent::LeftButton));
    PumpFrames(f_->Fw(), 200);
    QVERIFY(browser.received.isEmpty());
    QVERIFY(heard.isEmpty());
    client->Logout();
}

QTEST_MAIN(TestWebBrowser)
#include "TestWebBrowser.moc"

void TestWebBrowser::connectionToItselfIsRefused()
{
    // On loopback an attempt to a port nobody listens on yet may be given
    // that very port as its source, and connects to itself: it must count
    // as a refusal (it would hold the program's port and hear its own token).
    WebTest::StandInProgram program;
    WebTest::InstallFolder folder(program.Folder());
    auto web = Surface("Itself");
    QVERIFY(web);
    QSignalSpy connected(&web->Link(), &HelperLink::Connected);
    QSignalSpy refused(&web->Link(), &HelperLink::SocketError);
    f_->Pass();
    QVERIFY(web->Link().HasProcess());
    const quint16 port = web->IpcPort();
    web->Link().SetSourcePortForTests(port);
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return refused.count() >= 3 || connected.count() > 0; }));
    QCOMPARE(connected.count(), 0);
    QVERIFY(web->Link().HasProcess());
    // The program listening at last gets the connection, with the token first.
    web->Link().SetSourcePortForTests(0);
    WebTest::PlayedBrowser browser;
    QVERIFY(browser.Listen(port));
    QVERIFY(browser.Accept(f_->Fw()));
    QVERIFY(browser.WaitFor(f_->Fw(), 3));
    QCOMPARE(browser.received[0].text.text, program.Read("token"));
    QCOMPARE(connected.count(), 1);
}
