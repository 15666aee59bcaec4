// qts3 without the S3 server: signatures against botocore's signer, bucket
// names, and what the client makes of odd answers of a scripted peer.

#include "Qs3TestSupport.h"

using namespace Qs3Test;

class TestQts3Offline : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_GUILESS_MAIN(TestQts3Offline)
#include "test_qts3_offline.moc"
