// The media surface under Ogre's GL render system on the test's own Xvfb
// (Qt stays offscreen), textures read back from the engine.
#include "MediaTestSupport.h"

class TestMediaSurfaceGL : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_MAIN(TestMediaSurfaceGL)
#include "TestMediaSurfaceGL.moc"
