// The import information read from a COLLADA file's header and its
// "orvanite" extras before the library reads the model.
#include "ModelImportTestSupport.h"

// Writes small COLLADA texts to disk, has a new importer read its information from them, and
// compares the header fields, the transform and the animation clips with the expected values. Each
// table-driven slot takes its rows from the matching data slot and passes them through Read, which
// replaces the importer so that no result carries over from the row before. The transform and clip
// tests also compare the logged messages, and a row without a message demands a silent log. The
// last test runs a whole import instead and looks at the information delivered with its result.
class TestModelImportExtras : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void header_data();
    void header();
    void transform_data();
    void transform();
    void clips_data();
    void clips();
    void readDuringImport();

private:
    /// InitImportInfo over a file of the text as ref (written to disk unless noDisk).
    void Read(const QString& ref, const QByteArray& text, bool noDisk = false)
    {
        // The text is written even when noDisk is set. Only the path handed over is then empty, so
        // such a row differs from a normal one in nothing else.
        const QString disk = f_->Write("extras.dae", text);
        // A new importer for each call keeps clips and transforms of an earlier row from being
        // mistaken for results of this one.
        importer_.reset(new OrvaniteOpenAssetImporter(f_->Assets()));
        importer_->InitImportInfo(ref, noDisk ? QString() : disk);
    }
    static QByteArray Doc(const QByteArray& inner)
    {
        return "<?xml version=\"1.0\"?>\n<COLLADA version=\"1.4.1\">\n" + inner + "\n</COLLADA>\n";
    }
    static QByteArray Extras(const QByteArray& inner) { return Doc("<orvanite>" + inner + "</orvanite>"); }
    // Flattens the clips into one string that a row can state literally: a clip "walk" at 30
    // frames per second from 10 to 15 becomes "walk:30:10-15". Clips are joined by blanks in list
    // order, and an empty list gives an empty string.
    static QString Clips(const QList<AnimationInfo>& clips)
    {
        QStringList out;
        for (const AnimationInfo& c : clips)
            out << QString("%1:%2:%3-%4").arg(c.name).arg(c.framerate).arg(c.startFrame).arg(c.endFrame);
        return out.join(" ");
    }

    std::unique_ptr<ModelImportFixture> f_;
    // Declared after f_ and therefore destroyed before it, while the asset API it was constructed
    // with still exists.
    std::unique_ptr<OrvaniteOpenAssetImporter> importer_;
};

void TestModelImportExtras::initTestCase()
{
    f_.reset(new ModelImportFixture);
}

void TestModelImportExtras::header_data()
{
    QTest::addColumn<QString>("ref");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("noDisk");
    QTest::addColumn<QString>("exporter");
    QTest::addColumn<float3>("upAxis");
    const QByteArray tool = "<asset><contributor><authoring_tool>Tool 2.1</authoring_tool></contributor><up_axis>%1</up_axis></asset>";
    // The copy is needed because replace changes the array in place and the template is shared by
    // the rows.
    auto withAxis = [&](const char* axis) { return Doc(QByteArray(tool).replace("%1", axis)); };
    QTest::newRow("z up") << "local://m.dae" << withAxis("Z_UP") << false << "Tool 2.1" << float3(0, 0, 1);
    // Both the suffix of the reference and the axis name are matched without regard to case; the
    // next row covers the lower-case axis.
    QTest::newRow("y up in capitals, .DAE") << "local://m.DAE" << withAxis("Y_UP") << false << "Tool 2.1" << float3(0, 1, 0);
    QTest::newRow("x up lower case") << "local://m.dae" << withAxis("x_up") << false << "Tool 2.1" << float3(1, 0, 0);
    // The axis text is not trimmed, so " Y_UP\n" matches no axis and the vector stays zero. The
    // exporter is still read, which shows that an unknown axis does not discard the rest of the
    // header.
    QTest::newRow("blanks around the axis") << "local://m.dae" << withAxis(" Y_UP\n") << false << "Tool 2.1" << float3::zero;
    QTest::newRow("no disk source") << "local://m.dae" << withAxis("Z_UP") << true << "" << float3::zero;
    // The file on disk is the same valid COLLADA text as in the first row. Only the suffix of the
    // reference differs, and that is enough for the header to be left unread.
    QTest::newRow("not a COLLADA reference") << "local://m.obj" << withAxis("Z_UP") << false << "" << float3::zero;
    // An up_axis below a root other than COLLADA must not be picked up.
    QTest::newRow("not COLLADA") << "local://m.dae" << QByteArray("<other><asset><up_axis>Z_UP</up_axis></asset></other>") << false
                                 << "" << float3::zero;
    QTest::newRow("broken XML") << "local://m.dae" << QByteArray("<COLLADA><asset>") << false << "" << float3::zero;
}

void TestModelImportExtras::header()
{
    QFETCH(QString, ref);
    QFETCH(QByteArray, text);
    QFETCH(bool, noDisk);
    QFETCH(QString, exporter);
    QFETCH(float3, upAxis);
    Read(ref, text, noDisk);
    // The source is expected in every row, including those where nothing could be read from the
    // file.
    QCOMPARE(importer_->Info().source, ref);
    QCOMPARE(importer_->Info().exporter, exporter);
    QVERIFY2(importer_->Info().upAxis.Equals(upAxis), qPrintable(QString(importer_->Info().upAxis)));
}

void TestModelImportExtras::transform_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<Transform>("transform");
    // Only a fragment of the logged text is compared, so a row can leave out details such as the
    // column number.
    QTest::addColumn<QString>("message");  // an error or warning, or empty
    const Transform identity;
    QTest::newRow("all three") << QByteArray("<orvanite_transform position=\"1,2,3\" rotation=\"0,90,0\" scale=\"2,2,2\"/>")
                               << Transform(float3(1, 2, 3), float3(0, 90, 0), float3(2, 2, 2)) << "";
    // Covers four rules at once: the element is found below another one, blanks around numbers are
    // dropped, the empty part in "1,,2,3" is skipped to give 1, 2, 3, and the absent scale stays
    // at one.
    QTest::newRow("blanks, empty part, nested") << QByteArray("<x><orvanite_transform position=\" 1, 2 ,3 \" rotation=\"1,,2,3\"/></x>")
                                                << Transform(float3(1, 2, 3), float3(1, 2, 3), float3::one) << "";
    QTest::newRow("fourth part ignored") << QByteArray("<orvanite_transform scale=\"2,2,2,9\"/>")
                                         << Transform(float3::zero, float3::zero, float3(2, 2, 2)) << "";
    // Too few parts leave the whole position at zero; the 1 and 2 that could be read are not used.
    QTest::newRow("two parts") << QByteArray("<orvanite_transform position=\"1,2\"/>") << identity
                               << "XML element \"orvanite_transform\" has invalid \"position\" value. Valid format: \"x,y,z\" at line 3 column";
    // The replacement turns the value into "1,a,3". One unreadable part rejects all three, so the
    // position stays zero and does not become 1, 0, 3.
    QTest::newRow("not a number") << QByteArray("<orvanite_transform position=\"5,5,5\"/>").replace("5,5,5", "1,a,3") << identity
                                  << "XML element \"orvanite_transform\" has invalid double value(s) for \"position\" at line 3";
    // The fallback for scale is one in all axes, not zero and not a mix such as 2, 1, 2.
    QTest::newRow("bad scale back to one") << QByteArray("<orvanite_transform scale=\"2,x,2\"/>") << identity
                                           << "has invalid double value(s) for \"scale\"";
    QTest::newRow("two elements, first wins")
        << QByteArray("<orvanite_transform position=\"1,1,1\"/><orvanite_transform position=\"9,9,9\"/>")
        << Transform(float3(1, 1, 1), float3::zero, float3::one)
        << "More than one \"orvanite_transform\" XML elements found, using first.";
}

void TestModelImportExtras::transform()
{
    QFETCH(QByteArray, element);
    QFETCH(Transform, transform);
    QFETCH(QString, message);
    // Must exist before Read, because the messages are logged while the file is being read.
    LogRecorder log;
    Read("local://t.dae", Extras(element));
    const Transform& got = importer_->Info().transform;
    QVERIFY2(got.pos.Equals(transform.pos) && got.rot.Equals(transform.rot) && got.scale.Equals(transform.scale),
             qPrintable(QString(got)));
    // Errors and warnings are pooled, so a row does not fix the level at which its message is
    // logged.
    const QString all = (log.errors + log.warnings).join("\n");
    if (message.isEmpty())
        QVERIFY2(all.isEmpty(), qPrintable(all));
    else
        QVERIFY2(all.contains("[OrvaniteOpenAssetImport]: ") && all.contains(message), qPrintable(all));
}

void TestModelImportExtras::clips_data()
{
    QTest::addColumn<QByteArray>("animations");
    QTest::addColumn<QString>("clips");
    QTest::addColumn<QString>("message");
    // For "walk" the end is start plus length, 10 + 5 = 15. "run" gives both, and its end of 20
    // wins over the 15 that its length would yield. The blanks around " walk " are trimmed, and a
    // clip nested in another element is found too.
    QTest::newRow("end and length") << QByteArray("<orvanite_animations framerate=\"30\">"
                                                  "<orvanite_animation name=\" walk \" start=\"10\" length=\"5\"/>"
                                                  "<g><orvanite_animation name=\"run\" start=\"10\" end=\"20\" length=\"5\"/></g>"
                                                  "</orvanite_animations>")
                                    << "walk:30:10-15 run:30:10-20" << "";
    QTest::newRow("no framerate") << QByteArray("<orvanite_animations><orvanite_animation name=\"a\" start=\"0\" end=\"1\"/></orvanite_animations>")
                                  << "a:24:0-1" << "does not define attribute \"framerate\". Defaulting to 24.";
    // A bad framerate costs only the framerate: the clip is kept at 24. The message quotes the
    // value already trimmed.
    QTest::newRow("framerate not a number")
        << QByteArray("<orvanite_animations framerate=\" fast \"><orvanite_animation name=\"a\" start=\"0\" end=\"1\"/></orvanite_animations>")
        << "a:24:0-1" << "cannot be converted to a number. Defaulting to 24. Found value: \"fast\".";
    // Zero converts to a number without trouble, so it needs a refusal and a message of its own.
    QTest::newRow("framerate 0 refused")
        << QByteArray("<orvanite_animations framerate=\"0\"><orvanite_animation name=\"a\" start=\"0\" end=\"1\"/></orvanite_animations>")
        << "a:24:0-1" << "attribute \"framerate\" is 0. Defaulting to 24.";
    // A clip must span at least one frame, so 10 to 10 is dropped.
    QTest::newRow("end equals start") << QByteArray("<orvanite_animations framerate=\"24\"><orvanite_animation name=\"a\" start=\"10\" end=\"10\"/></orvanite_animations>")
                                      << "" << "Animation end frame was detected to be smaller or the same than the start frame";
    QTest::newRow("negative start") << QByteArray("<orvanite_animations framerate=\"24\"><orvanite_animation name=\"a\" start=\"-1\" end=\"3\"/></orvanite_animations>")
                                    << "" << "has invalid uint value for \"start\" at line";
    // The value is refused and not cut down to 1.
    QTest::newRow("fractional start") << QByteArray("<orvanite_animations framerate=\"24\"><orvanite_animation name=\"a\" start=\"1.5\" end=\"3\"/></orvanite_animations>")
                                      << "" << "has invalid uint value for \"start\"";
    QTest::newRow("bad end") << QByteArray("<orvanite_animations framerate=\"24\"><orvanite_animation name=\"a\" start=\"1\" end=\"x\"/></orvanite_animations>")
                             << "" << "has invalid uint value for \"end\"";
    QTest::newRow("zero length") << QByteArray("<orvanite_animations framerate=\"24\"><orvanite_animation name=\"a\" start=\"1\" length=\"0\"/></orvanite_animations>")
                                 << "" << "Animation length in frames was detected to be negative or zero";
    // 4294967290 + 10 is 4294967300, which is 5 more than the largest 32-bit unsigned value. The
    // clip is refused instead of wrapping round to an end of 4, and the message blames "length".
    QTest::newRow("end past the last frame") << QByteArray("<orvanite_animations framerate=\"24\"><orvanite_animation name=\"a\" start=\"4294967290\" length=\"10\"/></orvanite_animations>")
                                             << "" << "has invalid uint value for \"length\"";
    // The name is trimmed before the check, so two blanks count as empty.
    QTest::newRow("empty name") << QByteArray("<orvanite_animations framerate=\"24\"><orvanite_animation name=\"  \" start=\"1\" end=\"2\"/></orvanite_animations>")
                                << "" << "has empty string value for \"name\", name must be defined";
    // The faulty clip "a" is dropped with a message, while "b" after it is still read.
    QTest::newRow("missing attribute") << QByteArray("<orvanite_animations framerate=\"24\"><orvanite_animation name=\"a\" start=\"1\"/>"
                                                     "<orvanite_animation name=\"b\" start=\"1\" end=\"4\"/></orvanite_animations>")
                                       << "b:24:1-4" << "is missing one of the needed attributes: \"name\", \"start\" and \"end\" or \"length\" at line";
}

void TestModelImportExtras::clips()
{
    QFETCH(QByteArray, animations);
    QFETCH(QString, clips);
    QFETCH(QString, message);
    LogRecorder log;
    Read("local://c.dae", Extras(animations));
    QCOMPARE(Clips(importer_->AnimationClips()), clips);
    const QString all = (log.errors + log.warnings).join("\n");
    if (message.isEmpty())
        QVERIFY2(all.isEmpty(), qPrintable(all));
    else
        QVERIFY2(all.contains(message), qPrintable(all));
}

void TestModelImportExtras::readDuringImport()
{
    // The information handed out with ImportDone comes from the model's own file.
    const QString path = f_->CopyData("colours.dae");
    // No bytes are passed, so the path is the only source of the model in this call.
    ModelImportFixture::Result r = f_->ImportDirect(QByteArray(), "local://colours.dae", path);
    QVERIFY(r.success);
    QCOMPARE(r.info.source, QString("local://colours.dae"));
    QCOMPARE(r.info.exporter, QString("Hand Written 1.0"));
    QVERIFY(r.info.upAxis.Equals(float3(0, 1, 0)));
    // The information names the mesh by its engine name, not by the asset reference.
    QCOMPARE(r.info.createdMesh, QString::fromStdString(r.mesh->ogreMesh->getName()));
    f_->Assets()->ForgetAllAssets();
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestModelImportExtras)
#include "TestModelImportExtras.moc"
