// The storage panel for the screenshot tool: the demo world's storage,
// listed from a local S3 server, shown at the right edge of the 3D view with
// a context menu open.
#pragma once

#include <QString>

#include <functional>

class Framework;
class TravikPlugin;
class TravikStorageWidget;

struct StorageScreenshotView
{
    /// Where the demo bucket lies and the keys of its local S3 server.
    struct Server
    {
        QString endpoint;
        QString region;
        QString accessKey;
        QString secretKey;
        /// Where buckets answer by plain URL: the bucket's name and this.
        QString globalHostSuffix;
    };

    /// The KEY=value lines scripts/local-s3 prints (LOCAL_S3_ENDPOINT, ...).
    static Server ReadServer(const QString& envFile);
    /// The storage's S3 settings for the local server (the storage reads
    /// them when it is made).
    static void Configure(Framework* fw, const Server& server);
    /// Lists the demo world's base folder, shows the panel with its rows and
    /// opens the context menu of the scene file (with picker: the storage
    /// picker over the view instead, in the demo's textures folder). Calls
    /// done(false) when the listing fails, done(true) once the picture is
    /// worth taking.
    static void Show(Framework* fw, const Server& server, void (*done)(bool), bool picker = false);
    /// In a joined world: opens the storage as the user does (its credential
    /// dialog filled with the server's keys), goes to the base folder's
    /// "models", right-presses "rowboat.mesh" and chooses "Create Mesh
    /// Entity". done("") once the scene holds the new entity "rowboat" (its
    /// place and whether its mesh loaded are printed), else with what did
    /// not happen.
    /// With inViewer the row's "Open in Mesh Viewer..." is chosen instead:
    /// done("") once the viewer shows the boat, turned by a drag on its
    /// picture and with its bounding box switched on.
    static void PlaceInWorld(TravikPlugin* plugin, const Server& server,
                             const std::function<void(const QString& problem)>& done, bool inViewer = false);
    /// The same walk to "textures", "Open in Texture Viewer..." on
    /// "checker.dds" (made by the texture tool at build time); done("") once
    /// the viewer shows the converted image (its information line printed).
    static void ViewTextureInWorld(TravikPlugin* plugin, const Server& server,
                                   const std::function<void(const QString& problem)>& done);
    /// The same walk to "materials", "Open in Material Editor..." on
    /// "ground.material" (the scene's ground wears it); done("") once the
    /// editor holds the world's material, after its diffuse colour was
    /// changed as a user does (the ground shows it at once).
    static void EditMaterialInWorld(TravikPlugin* plugin, const Server& server,
                                    const std::function<void(const QString& problem)>& done);
    /// A right press on the panel's row of that text, as the host hands it
    /// over; false when there is no such row or the press was not the panel's.
    static bool RightPressRow(Framework* fw, TravikStorageWidget* panel, const QString& text);
};
