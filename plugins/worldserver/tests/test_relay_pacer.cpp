// Relayed messages against receivers that tell what waits for them: a
// receiver that takes nothing holds back only its own messages, in order,
// and is closed once what waits for it passes its bound; a transport that
// does not tell is never held.
#include "RelayPacer.h"
#include "UserConnection.h"

#include <QtTest>

#include <memory>

namespace
{
    /// A receiver whose waiting bytes the test sets; what it was sent is
    /// kept, and it "takes" it when the test says so.
    class Receiver : public UserConnection
    {
    public:
        explicit Receiver(u32 id, qint64 queued) : queued_(queued) { connectionId = id; }

        qint64 QueuedBytes() const override { return queued_; }
        void Send(kNet::message_id_t id, const char* data, size_t n, bool, bool, unsigned long, unsigned long) override
        {
            sent << QByteArray(data, int(n));
            ids << id;
            if (queued_ >= 0)
                queued_ += qint64(n);
        }
        void Disconnect() override { ++disconnects; }
        void Close() override { ++disconnects; }
        /// Everything sent so far has been taken.
        void TakeAll() { if (queued_ > 0) queued_ = 0; }

        QList<QByteArray> sent;
        QList<kNet::message_id_t> ids;
        int disconnects = 0;

    private:
        qint64 queued_;
    };
    typedef boost::shared_ptr<Receiver> Ptr;
}

class TestRelayPacer : public QObject
{
    Q_OBJECT

    QStringList warnings;

    std::unique_ptr<RelayPacer> Pacer(qint64 budget, qint64 bound)
    {
        std::unique_ptr<RelayPacer> p(new RelayPacer([this](UserConnection*, const QString& text) { warnings << text; }));
        p->SetBudget(budget);
        p->SetMaxWaitingBytes(bound);
        return p;
    }

private slots:
    void init()
    {
        warnings.clear();
    }

    // A fast reader (takes what it gets), a slow one (takes nothing) and one
    // on a transport that does not tell: the slow one is held at its
    // budget, the others get everything at once; once it takes what it
    // was sent, it gets the rest in order.
    void slowReaderIsHeldBackAlone()
    {
        const Ptr pf(new Receiver(1, 0)), ps(new Receiver(2, 0)), pu(new Receiver(3, -1));
        Receiver &fast = *pf, &slow = *ps, &untold = *pu;
        auto pacer = Pacer(1000, 1 << 20);
        QList<QByteArray> bodies;
        for (int i = 0; i < 20; ++i)
        {
            bodies << QByteArray(300, char('a' + i));
            for (const Ptr& r : {pf, ps, pu})
                pacer->Relay(r, 400, bodies.last());
            fast.TakeAll();
        }
        QCOMPARE(fast.sent, bodies);
        QCOMPARE(untold.sent, bodies);
        QCOMPARE(slow.sent, bodies.mid(0, 3)); // 900 bytes of 1000
        QCOMPARE(slow.QueuedBytes(), qint64(900));
        QCOMPARE(pacer->WaitingBytes(2), qint64(17 * 300));
        pacer->Pump();
        QCOMPARE(slow.sent.size(), 3);
        while (slow.sent.size() < bodies.size())
        {
            const int before = slow.sent.size();
            slow.TakeAll();
            pacer->Pump();
            QVERIFY(slow.sent.size() > before);
        }
        QCOMPARE(slow.sent, bodies);
        QCOMPARE(pacer->WaitingBytes(2), qint64(0));
        QVERIFY(warnings.isEmpty());
        QCOMPARE(slow.disconnects, 0);
    }

    // The timer hands over what waits without anyone pumping.
    void timerHandsOverWhatWaits()
    {
        const Ptr p(new Receiver(2, 5000));
        Receiver& slow = *p;
        auto pacer = Pacer(1000, 1 << 20);
        pacer->Relay(p, 400, "one");
        pacer->Relay(p, 400, "two");
        QVERIFY(slow.sent.isEmpty());
        slow.TakeAll();
        QTRY_COMPARE(slow.sent, (QList<QByteArray>{"one", "two"}));
    }

    // The same announcement waiting twice is kept once; past the bound the
    // receiver is closed with one warning and nothing more waits for it.
    void waitingIsBoundedPerReceiver()
    {
        Ptr p(new Receiver(7, 5000));
        Receiver& slow = *p;
        auto pacer = Pacer(1000, 1000);
        RelayPacer::Options once;
        once.once = true;
        for (int i = 0; i < 50; ++i)
            pacer->Relay(p, 400, QByteArray(100, 'x'), once);
        QCOMPARE(pacer->WaitingBytes(7), qint64(100));
        for (int i = 0; i < 50; ++i)
            pacer->Relay(p, 400, QByteArray(100, char('a' + i % 26)) + QByteArray::number(i));
        QCOMPARE(slow.disconnects, 1);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains("connection 7") && warnings[0].contains("1000 bytes"), qPrintable(warnings[0]));
        QCOMPARE(pacer->WaitingBytes(7), qint64(0));
        slow.TakeAll();
        pacer->Pump();
        QVERIFY(slow.sent.isEmpty());
        // Gone: forgotten.
        pacer->Forget(7);
        p.reset();
        pacer->Pump();
        QCOMPARE(pacer->WaitingBytes(7), qint64(0));
    }

    // Messages that are not announcements (input, actions) all wait, in
    // order, with their own delivery: the same body twice goes twice.
    void repeatedMessagesAllWait()
    {
        const Ptr p(new Receiver(5, 5000));
        Receiver& slow = *p;
        auto pacer = Pacer(1000, 1 << 20);
        for (int i = 0; i < 3; ++i)
            pacer->Relay(p, 501, "click");
        QCOMPARE(pacer->WaitingBytes(5), qint64(15));
        slow.TakeAll();
        pacer->Pump();
        QCOMPARE(slow.sent, (QList<QByteArray>{"click", "click", "click"}));
    }

    // A message larger than the budget goes once nothing waits.
    void largeMessageGoesWhenNothingWaits()
    {
        const Ptr p(new Receiver(4, 10));
        Receiver& r = *p;
        auto pacer = Pacer(100, 1 << 20);
        pacer->Relay(p, 400, QByteArray(500, 'L'));
        QVERIFY(r.sent.isEmpty());
        r.TakeAll();
        pacer->Pump();
        QCOMPARE(r.sent.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRelayPacer)
#include "test_relay_pacer.moc"
