// References, storages, sanitising and asset types: no network.
#include "AssetAPI.h"
#include "AssetTestSupport.h"
#include "AssetReference.h"
#include "BinaryAsset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Checks how asset references are split, resolved, turned into file names and typed, how storages
// are made from description strings, and how assets are created, found and unloaded, with nothing
// fetched. Most tests are pairs: the _data method fills a table, and QtTest runs the method of the
// same name once for each row. The framework built in initTestCase is shared, so storages and
// factories registered by one test are still there in the next. QtTest runs the slots in the order
// they are declared, and defaultStorageRestored empties the storage list, so tests that rely on
// the Local storage must stand before it.
class AssetRefTest : public QObject
{
    Q_OBJECT
private:
    // Reset in cleanupTestCase, while storageDir still exists. Left to the destructor, the folder
    // would go first, because members are destroyed in reverse order of declaration.
    std::unique_ptr<TestFramework> tf;
    QTemporaryDir storageDir;
    // Dereferences tf, so it works only between initTestCase and cleanupTestCase. The data methods
    // run in that span too.
    AssetAPI* api() { return tf->fw->Asset(); }

private slots:
    void initTestCase()
    {
        tf.reset(new TestFramework);
        QVERIFY(api());
        QVERIFY(storageDir.isValid());
        QVERIFY(QDir(storageDir.path()).mkpath("sub"));
        QVERIFY(api()->DeserializeAssetStorageFromString("src=" + storageDir.path() + "/;name=Local"));
    }
    void cleanupTestCase() { tf.reset(); }

    void parseAssetRef_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("storage");
        QTest::addColumn<QString>("protocolPath");
        QTest::addColumn<QString>("pathFilename");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("fullNoSub");

        QTest::newRow("empty") << "  " << 0 << "" << "" << "" << "" << "" << "" << "";
        QTest::newRow("absolute path") << "/abs/dir/file.png" << 1 << "" << "" << "/abs/dir/" << "/abs/dir/file.png"
                                       << "file.png" << "" << "/abs/dir/file.png";
        // A single letter before the colon is a drive and not a storage name, and backslashes come
        // back as slashes in each part.
        QTest::newRow("drive path") << "C:\\dir\\file.png" << 1 << "" << "" << "C:/dir/" << "C:/dir/file.png"
                                    << "file.png" << "" << "C:/dir/file.png";
        // Blanks around the reference are dropped before it is split.
        QTest::newRow("relative file") << " file.png " << 2 << "" << "" << "" << "file.png" << "file.png" << ""
                                       << "file.png";
        QTest::newRow("relative folder") << "models\\a.mesh" << 2 << "" << "" << "models/" << "models/a.mesh"
                                         << "a.mesh" << "" << "models/a.mesh";
        QTest::newRow("local url") << "local://tex/a.png" << 3 << "local" << "" << "local://tex/" << "tex/a.png"
                                   << "a.png" << "" << "local://tex/a.png";
        QTest::newRow("file url") << "file:///home/u/a.png" << 3 << "file" << "" << "file:///home/u/"
                                  << "/home/u/a.png" << "a.png" << "" << "file:///home/u/a.png";
        QTest::newRow("http url") << "http://host/dir/a.png" << 4 << "http" << "" << "http://host/dir/"
                                  << "host/dir/a.png" << "a.png" << "" << "http://host/dir/a.png";
        // The protocol comes back in lower case while the full reference keeps its spelling. With
        // no path after the host, the protocol path still gains its closing slash and the filename
        // is empty.
        QTest::newRow("host only") << "HTTPS://host" << 4 << "https" << "" << "HTTPS://host/" << "host" << "" << ""
                                   << "HTTPS://host";
        QTest::newRow("generated") << "generated://body.mesh" << 4 << "generated" << "" << "generated://"
                                   << "body.mesh" << "body.mesh" << "" << "generated://body.mesh";
        // A storage name may contain a blank. It goes to the storage part and the protocol stays
        // empty, so the two are never both filled in this table.
        QTest::newRow("named storage") << "Ogre Media:mat/Empty.material" << 5 << "" << "Ogre Media" << "Ogre Media:mat/"
                                       << "mat/Empty.material" << "Empty.material" << "" << "Ogre Media:mat/Empty.material";
        // The text after "#" is the sub-asset. The other parts describe the bundle file alone, so
        // the filename is "b.zip" and not "a.png".
        QTest::newRow("relative bundle") << "pack/b.zip#tex/a.png" << 2 << "" << "" << "pack/" << "pack/b.zip" << "b.zip"
                                         << "tex/a.png" << "pack/b.zip";
        QTest::newRow("http bundle") << "http://h/p.zip#m.material" << 4 << "http" << "" << "http://h/" << "h/p.zip"
                                     << "p.zip" << "m.material" << "http://h/p.zip";
        // A colon names a storage only when no folder comes before it; here it is simply part of
        // the filename.
        QTest::newRow("colon after folder is a relative path") << "dir/a:b.png" << 2 << "" << "" << "dir/"
                                                               << "dir/a:b.png" << "a:b.png" << "" << "dir/a:b.png";
    }
    void parseAssetRef()
    {
        QFETCH(QString, ref);
        QString protocol, storage, protocolPath, pathFilename, filename, sub, full, fullNoSub;
        const int kind = AssetAPI::ParseAssetRef(ref, &protocol, &storage, &protocolPath, &pathFilename, &filename, &sub,
                                                 &full, &fullNoSub);
        // QTEST compares the variable with the column of that name in the current row, so the
        // column names here must match those added in the data method.
        QTEST(kind, "kind");
        QTEST(protocol, "protocol");
        QTEST(storage, "storage");
        QTEST(protocolPath, "protocolPath");
        QTEST(pathFilename, "pathFilename");
        QTEST(filename, "filename");
        QTEST(sub, "sub");
        QTEST(fullNoSub, "fullNoSub");
        // The full reference has no column because it follows from two others: "pack/b.zip" and
        // "tex/a.png" must give "pack/b.zip#tex/a.png", and without a sub-asset no "#" may be
        // added.
        QCOMPARE(full, sub.isEmpty() ? fullNoSub : fullNoSub + "#" + sub);
    }

    // The context is the reference of the asset that contains ref. The default storage matters
    // only when that context is empty or itself relative.
    void resolveAssetRef_data()
    {
        QTest::addColumn<QString>("defaultStorage");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("expected");

        QTest::newRow("relative against http base") << "World" << "http://h/a/scene.txml" << "tex/b.png" << "http://h/a/tex/b.png";
        QTest::newRow("dot dot") << "World" << "http://h/a/b/scene.txml" << "../c.png" << "http://h/a/c.png";
        QTest::newRow("dot dot stops at the host") << "World" << "http://h/a.txml" << "../../c.png" << "http://h/c.png";
        QTest::newRow("dot") << "World" << "http://h/a/x.txml" << "./c.png" << "http://h/a/c.png";
        QTest::newRow("absolute url passes") << "World" << "http://h/a/x.txml" << "https://o/y.png" << "https://o/y.png";
        QTest::newRow("absolute path passes") << "World" << "http://h/a/x.txml" << "/abs/y.png" << "/abs/y.png";
        QTest::newRow("named storage passes") << "World" << "http://h/a/x.txml" << "Ogre Media:x.material" << "Ogre Media:x.material";
        QTest::newRow("local url passes") << "World" << "http://h/a/x.txml" << "local://x.png" << "local://x.png";
        QTest::newRow("against local url") << "World" << "local://models/a.obj" << "a.mtl" << "local://models/a.mtl";
        QTest::newRow("against named storage") << "World" << "Store:dir/a.material" << "t.png" << "Store:dir/t.png";
        QTest::newRow("against absolute path") << "World" << "/home/u/m/a.obj" << "../a.mtl" << "/home/u/a.mtl";
        // Two of the three steps up use up "home/u", and the third is dropped at the root.
        QTest::newRow("against file url") << "World" << "file:///home/u/a.obj" << "../../../b.mtl" << "file:///b.mtl";
        QTest::newRow("empty context: http default") << "World" << "" << "t.png" << "http://world.example/scene/t.png";
        // Without a context the floor is the storage's base URL, not the host: "/scene/" survives
        // both steps up, whereas the same reference against an http context could climb to the
        // host.
        QTest::newRow("empty context: confined to the storage") << "World" << "" << "../../t.png" << "http://world.example/scene/t.png";
        QTest::newRow("empty context: local default") << "Local" << "" << "sub/./t.png" << "local://sub/t.png";
        QTest::newRow("relative context via default") << "World" << "dir/s.txml" << "t.png" << "http://world.example/scene/dir/t.png";
        // A plain name next to an entry of a bundle stays in that bundle; only the part after "#"
        // changes.
        QTest::newRow("inside bundle") << "World" << "http://h/p.zip#mat/m.material" << "t.png" << "http://h/p.zip#mat/t.png";
        QTest::newRow("inside bundle dot dot") << "World" << "http://h/p.zip#mat/m.material" << "../t.png" << "http://h/p.zip#t.png";
        QTest::newRow("bundle ref against http") << "World" << "http://h/a/s.txml" << "p.zip#t.png" << "http://h/a/p.zip#t.png";
        // Only the zip's part of a bundle ref is a path; the entry stays a name.
        QTest::newRow("bundle entry with dot dot, default") << "World" << "" << "b.zip#../../x" << "http://world.example/scene/b.zip#../../x";
        // The step up before "b.zip" is taken, from "/a/" to the root of the host, while the one
        // after "#" is left as it was written.
        QTest::newRow("bundle entry with dot dot, context") << "World" << "http://h/a/s.txml" << "../b.zip#../x" << "http://h/b.zip#../x";
        // A reference with a "#" of its own names another bundle, so it is looked for beside p.zip
        // and not among its entries.
        QTest::newRow("other bundle inside a bundle") << "World" << "http://h/p.zip#mat/m.material" << "q.zip#t.png" << "http://h/q.zip#t.png";
        // A blank reference stays empty even with a context; it must not turn into the context's
        // folder.
        QTest::newRow("empty ref") << "World" << "http://h/a/s.txml" << " " << "";
    }
    void resolveAssetRef()
    {
        QFETCH(QString, defaultStorage);
        QFETCH(QString, context);
        QFETCH(QString, ref);
        // Runs for each row. A storage replaces an earlier one of the same name, so the repeated
        // calls do not pile up.
        QVERIFY(api()->DeserializeAssetStorageFromString("src=http://world.example/scene/;name=World"));
        QVERIFY(api()->DeserializeAssetStorageFromString("src=" + storageDir.path() + "/;name=Local"));
        // Set explicitly for each row, since the previous row may have chosen the other storage.
        api()->SetDefaultAssetStorage(api()->AssetStorageByName(defaultStorage));
        QTEST(api()->ResolveAssetRef(context, ref), "expected");
    }

    // The rows hold no expected text. The test checks properties of the result, so the exact
    // escapes can change without touching this table.
    void sanitate_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::newRow("url with dot dot") << "http://h/a/../b.png";
        QTest::newRow("backslashes") << "C:\\x\\..\\y";
        // The reference already looks like escaped text. The round trip fails unless these
        // characters are escaped themselves.
        QTest::newRow("escape characters") << "$d$$s$";
        // Runs of one to four dots: breaking up pairs alone is not enough if the rest still leaves
        // two dots side by side.
        QTest::newRow("dot runs") << "a..b...c....";
        QTest::newRow("only dots") << "..";
        QTest::newRow("forbidden characters") << "local://x:y*?\"<>|z";
        QTest::newRow("named storage") << "Ogre Media:x.material";
        // Written as UTF-8 bytes, so the row does not depend on the encoding the compiler assumes
        // for the source.
        QTest::newRow("non-ascii") << QString::fromUtf8("m\xc3\xa4/\xc3\xb6.png");
        QTest::newRow("empty") << "";
    }
    void sanitate()
    {
        QFETCH(QString, ref);
        const QString s = AssetAPI::SanitateAssetRef(ref);
        // A result free of these can be used as one file name: it cannot name a subfolder, a
        // parent folder, a drive or a protocol.
        for (const char* bad : {"/", "\\", "..", ":"})
            QVERIFY2(!s.contains(QLatin1String(bad)), qPrintable(s));
        QCOMPARE(AssetAPI::DesanitateAssetRef(s), ref);
        // The std::string overloads must agree with the QString ones. Both conversions go through
        // UTF-8, which the non-ascii row puts to the test.
        QCOMPARE(QString::fromStdString(AssetAPI::SanitateAssetRef(ref.toStdString())), s);
        QCOMPARE(QString::fromStdString(AssetAPI::DesanitateAssetRef(s.toStdString())), ref);
    }

    void temporaryFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("climbing") << "../../etc/passwd";
        QTest::newRow("absolute") << "/tmp/x.skeleton";
        QTest::newRow("backslashes") << "..\\..\\x.skeleton";
        QTest::newRow("url") << "generated-http://h/a.skeleton";
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
    }
    // The name asked for is only a hint. Whatever it holds, the file must lie directly in the
    // assettemp folder, with no subfolder in between, and must not exist yet.
    void temporaryFilename()
    {
        QFETCH(QString, name);
        const QString dir = QDir::cleanPath(tf->userData.path() + "/assettemp");
        const QString first = api()->GenerateTemporaryNonexistingAssetFilename(name);
        QCOMPARE(QFileInfo(first).absolutePath(), dir);
        QVERIFY(!QFileInfo::exists(first));
        // Creating the file takes the first name, so the second call with the same hint has to
        // find another one.
        QFile f(first);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString second = api()->GenerateTemporaryNonexistingAssetFilename(name);
        QCOMPARE(QFileInfo(second).absolutePath(), dir);
        QVERIFY(!QFileInfo::exists(second));
        QVERIFY(second != first);
        QFile::remove(first);
    }

    // The two type columns differ only where the suffix tells nothing: ResourceTypeForAssetRef
    // then answers "Binary", while an AssetReference keeps its type empty.
    void resourceType_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("refType");  // filled into a typeless AssetReference
        QTest::newRow("png") << "a.png" << "Texture" << "Texture";
        QTest::newRow("upper case") << "http://h/A.JPG" << "Texture" << "Texture";
        // The query is not part of the suffix, so "x.png?v=2" counts as ".png".
        QTest::newRow("query") << "http://h/x.png?v=2" << "Texture" << "Texture";
        QTest::newRow("material") << "Ogre Media:x.material" << "OgreMaterial" << "OgreMaterial";
        QTest::newRow("mesh") << "m.mesh" << "OgreMesh" << "OgreMesh";
        QTest::newRow("skeleton") << "m.skeleton" << "OgreSkeleton" << "OgreSkeleton";
        QTest::newRow("particle") << "p.particle" << "OgreParticle" << "OgreParticle";
        QTest::newRow("audio") << "s.ogg" << "Audio" << "Audio";
        QTest::newRow("script") << "s.js" << "Script" << "Script";
        // The type is that of the entry, here a picture, and not that of the zip around it.
        QTest::newRow("sub-asset decides") << "p.zip#dir/t.jpg" << "Texture" << "Texture";
        QTest::newRow("no suffix") << "http://h/noext" << "Binary" << "";
        QTest::newRow("unknown suffix") << "x.unknownsuffix" << "Binary" << "";
        QTest::newRow("factory extension") << "x.cst" << "Custom" << "Custom";
    }
    void resourceType()
    {
        QFETCH(QString, ref);
        // The "factory extension" row depends on this: ".cst" is tied to the type "Custom" by this
        // factory alone.
        api()->RegisterAssetTypeFactory(AssetTypeFactoryPtr(new GenericAssetFactory<BinaryAsset>("Custom", {".cst"})));
        QTEST(api()->ResourceTypeForAssetRef(ref), "type");
        AssetReference typeless;
        // Assigning a string to the reference is what fills in its type, so the assignment must
        // stay apart from the construction.
        typeless = ref;
        QTEST(typeless.type, "refType");
    }

    void storageFromString_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("fromNetwork");
        QTest::addColumn<QString>("type");  // empty: refused
        QTest::addColumn<QString>("baseUrl");
        const QString dir = QDir(storageDir.path()).absolutePath();
        QTest::newRow("local folder") << "src=" + dir + "/;name=L" << false << "LocalAssetStorage" << dir + "/";
        // The base URL gains a closing slash when the description has none; the https row below
        // shows the same for http storages.
        QTest::newRow("file url") << "src=file://" + dir + ";name=L" << false << "LocalAssetStorage" << "file://" + dir + "/";
        QTest::newRow("local url of a storage folder") << "src=local://sub/;name=LS" << false << "LocalAssetStorage" << "local://sub/";
        QTest::newRow("local url of a missing folder") << "src=local://nothere/;name=LC" << false << "" << "";
        QTest::newRow("http") << "src=http://h/x/;name=H" << true << "HttpAssetStorage" << "http://h/x/";
        // The order of the parts is free, and blanks after the semicolon are ignored.
        QTest::newRow("https without slash") << "name=H; src=https://h/x" << false << "HttpAssetStorage" << "https://h/x/";
        // The description of the first row, now said to come from the network: a peer may add http
        // storages but not a folder of this machine.
        QTest::newRow("local from a peer") << "src=" + dir + "/;name=L" << true << "" << "";
        QTest::newRow("other protocol") << "src=ftp://h/;name=F" << false << "" << "";
        QTest::newRow("missing folder") << "src=" + dir + "/nothere/;name=M" << false << "" << "";
        QTest::newRow("no src") << "name=Nothing" << false << "" << "";
        QTest::newRow("type mismatch") << "src=http://h/;name=T;type=LocalAssetStorage" << false << "" << "";
    }
    void storageFromString()
    {
        QFETCH(QString, description);
        QFETCH(bool, fromNetwork);
        QFETCH(QString, type);
        const int before = int(api()->AssetStorages().size());
        const AssetStoragePtr s = api()->DeserializeAssetStorageFromString(description, fromNetwork);
        if (type.isEmpty())
        {
            // A refused description must leave the storage list as it was, not just return null.
            QVERIFY(!s);
            QCOMPARE(int(api()->AssetStorages().size()), before);
            return;
        }
        QVERIFY(s);
        QCOMPARE(s->Type(), type);
        QTEST(s->BaseURL(), "baseUrl");
        QCOMPARE(api()->AssetStorageByName(s->Name()), s);
        // Its own description makes the same storage again.
        const AssetStoragePtr again = api()->DeserializeAssetStorageFromString(s->SerializeToString());
        QVERIFY(again);
        QCOMPARE(again->BaseURL(), s->BaseURL());
        QCOMPARE(api()->AssetStorageByName(s->Name()), again);
        // One removal is enough to free the name, which shows that the second storage took the
        // place of the first instead of joining it.
        QVERIFY(api()->RemoveAssetStorage(s->Name()));
        QVERIFY(!api()->AssetStorageByName(s->Name()));
    }

    // Removing the default storage gives the default role back to the one before it.
    void defaultStorageRestored()
    {
        // Starts from an empty list, because the storages left by earlier tests would otherwise
        // hold the default role.
        for (const AssetStoragePtr& s : api()->AssetStorages())
            api()->RemoveAssetStorage(s->Name());
        QVERIFY(!api()->DefaultAssetStorage());
        const AssetStoragePtr a = api()->DeserializeAssetStorageFromString("src=http://a/;name=A");
        // The first storage becomes the default unasked. Later ones take the role only with
        // "default=true" or SetDefaultAssetStorage, as B and C show below.
        QCOMPARE(api()->DefaultAssetStorage(), a);
        const AssetStoragePtr b = api()->DeserializeAssetStorageFromString("src=http://b/;name=B;default=true");
        const AssetStoragePtr c = api()->DeserializeAssetStorageFromString("src=http://c/;name=C");
        QCOMPARE(api()->DefaultAssetStorage(), b);
        api()->SetDefaultAssetStorage(c);
        // A replaced storage keeps the default role.
        const AssetStoragePtr c2 = api()->DeserializeAssetStorageFromString("src=http://c2/;name=C");
        QCOMPARE(api()->DefaultAssetStorage(), c2);
        // An earlier default replaced by a storage of its name stands in for it.
        const AssetStoragePtr b2 = api()->DeserializeAssetStorageFromString("src=http://b2/;name=B");
        QVERIFY(api()->RemoveAssetStorage("C"));
        // The role passes from C back to B, the default before it, and not to A, the oldest. It
        // must be the new B object, as the old one was replaced.
        QCOMPARE(api()->DefaultAssetStorage(), b2);
        QVERIFY(api()->RemoveAssetStorage("A"));
        QVERIFY(api()->RemoveAssetStorage("B"));
        QVERIFY(!api()->DefaultAssetStorage());
        QVERIFY(!api()->RemoveAssetStorage("B"));
    }

    void createAndFindAssets()
    {
        // The spy has to be connected before the asset is made, since the signal is already
        // counted right after the call.
        QSignalSpy created(api(), SIGNAL(AssetCreated(AssetPtr)));
        const AssetPtr a = api()->CreateNewAsset("Binary", "generated://made.bin");
        QVERIFY(a);
        QCOMPARE(created.count(), 1);
        QCOMPARE(api()->FindAsset("generated://made.bin"), a);
        QVERIFY(api()->FindAsset<BinaryAsset>("generated://made.bin"));
        QCOMPARE(a->DiskSourceType(), IAsset::Programmatic);
        QVERIFY(!api()->CreateNewAsset("Binary", "generated://made.bin"));  // name taken
        QVERIFY(!api()->CreateNewAsset("NoSuchType", "generated://other"));
        QVERIFY(!api()->CreateNewAsset("Binary", " "));
        QVERIFY(api()->AssetTypeFactory("Binary"));
        QVERIFY(!api()->AssetTypeFactory("NoSuchType"));

        QSignalSpy loaded(a.get(), SIGNAL(Loaded(AssetPtr)));
        // Loading from memory emits Loaded before it returns, so the count can be checked without
        // running the event loop.
        QVERIFY(a->LoadFromFileInMemory(QByteArray("bytes")));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(a->RawData(), QByteArray("bytes"));
        const AssetPtr copy = a->Clone("generated://copy.bin");
        QVERIFY(copy);
        QCOMPARE(copy->RawData(), QByteArray("bytes"));

        // Unregistered binary asset loaded from a file.
        const QString path = storageDir.filePath("file.bin");
        QVERIFY(a->SaveToFile(path));
        // Built directly and not through CreateNewAsset, so AssetAPI does not know it and
        // FindAsset must not return it.
        BinaryAsset loose(api(), "Binary", "loose");
        QVERIFY(loose.LoadFromFile(path));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(loose.data.data()), int(loose.data.size())), QByteArray("bytes"));
        QCOMPARE(loose.DiskSource(), path);
        QVERIFY(!api()->FindAsset("loose"));
        QVERIFY(!loose.LoadFromFile(storageDir.filePath("missing.bin")));

        QSignalSpy unloaded(a.get(), SIGNAL(Unloaded(IAsset*)));
        // The test's own shared pointer keeps the asset alive past this call, so its unloaded
        // state can still be checked. The file it was saved to must remain.
        api()->ForgetAllAssets();
        QCOMPARE(unloaded.count(), 1);
        QVERIFY(!api()->FindAsset("generated://made.bin"));
        QVERIFY(!a->IsLoaded());
        QVERIFY(QFileInfo::exists(path));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(AssetRefTest)
#include "AssetRefTest.moc"
