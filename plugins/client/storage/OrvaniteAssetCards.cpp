// Asset cards (OrvaniteAssetLibrary::CreateAssetWidget) and the pictures they
// make in the host's asset cache: colour swatches and scaled previews.
#include "OrvaniteAssetLibrary.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "Framework.h"
#include "TravikLobbyPicture.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace
{
const QString cNoPreview = QStringLiteral(":/images/asset-library-no-preview.png");
/// Generated pictures are made only for cards up to this size on a side.
const int cMaxGeneratedSide = 4096;

// Keeps empty, negative and oversized cards away from image allocation; a side of 1 and a side of
// 4096 both pass.
bool GeneratedSizeOk(const QSize& size)
{
    return size.width() >= 1 && size.height() >= 1 && size.width() <= cMaxGeneratedSide &&
           size.height() <= cMaxGeneratedSide;
}

QString CacheDirectory(AssetAPI* assetApi)
{
    // An empty text stands for a missing service or cache, and the callers then write no picture.
    return assetApi && assetApi->GetAssetCache() ? assetApi->GetAssetCache()->CacheDirectory() : QString();
}
}

QString OrvaniteAssetLibrary::ColourSwatch(AssetAPI* assetApi, const QVariant& rgba, const QSize& size)
{
    // A value that is no list converts to an empty one, so the size test below refuses it together
    // with lists that are too short.
    const QVariantList values = rgba.toList();
    const QString dir = CacheDirectory(assetApi);
    if (values.size() < 3 || dir.isEmpty() || !GeneratedSizeOk(size))
        return QString();
    // Out-of-range numbers are clamped, so 300 becomes 255 and -5 becomes 0. The fallback matters
    // for alpha alone, as three values are certain by now: a colour without a fourth value is
    // opaque.
    auto channel = [&values](int i, int otherwise) {
        if (i >= values.size())
            return otherwise;
        return qBound(0, values[i].toInt(), 255);
    };
    const int r = channel(0, 0), g = channel(1, 0), b = channel(2, 0), a = channel(3, 255);
    // The name holds everything that decides the pixels, which is why an existing file can be
    // returned unread. The values 300, 0, 10 for a 200x200 card give
    // "asset-library-rgba_255-0-10-255_200x200.png".
    const QString path = QDir(dir).filePath(QString("asset-library-rgba_%1-%2-%3-%4_%5x%6.png")
                                                .arg(r)
                                                .arg(g)
                                                .arg(b)
                                                .arg(a)
                                                .arg(size.width())
                                                .arg(size.height()));
    if (QFileInfo::exists(path))
        return path;
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(r, g, b, a));
    return image.save(path, "PNG") ? path : QString();
}

QString OrvaniteAssetLibrary::ScaledPicturePath(const QString& cacheDirectory, const QString& path, const QSize& size)
{
    const QString suffix = QString("_%1x%2.png").arg(size.width()).arg(size.height());
    // Qt resources are read-only, so the copy goes to the cache folder. The name does not depend
    // on path: a second resource picture would share this file with the placeholder.
    if (path.startsWith(':'))
        return QDir(cacheDirectory).filePath("asset-library-no-preview" + suffix);
    // Only the file name loses its suffix: a dotted folder ("~/.cache") stays.
    const QFileInfo info(path);
    // For a 200x200 card "/home/.cache/pic.v2.jpg" becomes "/home/.cache/pic.v2_200x200.png"; the
    // dot of the folder is out of reach because only the file name is searched.
    const QString fileName = info.fileName();
    const int dot = fileName.lastIndexOf('.');
    const QString base = dot < 0 ? fileName : fileName.left(dot);
    return QDir(info.path()).filePath(base + suffix);
}

QString OrvaniteAssetLibrary::ScaledPicture(const QString& cacheDirectory, const QString& path, const QSize& size)
{
    const QString scaledPath = ScaledPicturePath(cacheDirectory, path, size);
    // A scaled copy made before is ours and used as it is.
    if (QFileInfo::exists(scaledPath))
        return scaledPath;
    // The header is judged before any pixels are decoded, so this has to stay ahead of ReadImage.
    if (!IsDecodablePicture(path))
        return QString();
    // QImageReader::size takes the size without decoding the whole picture, so a picture that
    // already fits costs neither a decode nor a second file.
    if (QImageReader(path).size() == size)
        return path;
    const QImage scaled = TravikLobbyPicture::ReadImage(path, size, TravikLobbyPicture::CoverBox);
    if (scaled.isNull())
        return QString();
    if (scaled.save(scaledPath, "PNG"))
        return scaledPath;
    // Our own placeholder may show unscaled; a picture from outside never.
    return path.startsWith(':') ? path : QString();
}

// The picture is settled first, then the style sheet that shows it, then the footer as a child of
// the card. The caller owns the returned button. Without an asset the card still gets a name text
// and a plain background.
QPushButton* OrvaniteAssetLibrary::CreateAssetWidget(OrvaniteAsset* asset, const QSize& size, bool createName,
                                                     bool createDescription, const QString& tooltip,
                                                     const QString& nameOverride, const QString& descriptionOverride,
                                                     QColor backgroundColor, int fixedNameContainerHeight)
{
    // The id becomes part of object names used in "#" selectors, where the braces of the UUID text
    // would be read as the start and end of a rule.
    const QString id = QUuid::createUuid().toString().remove('{').remove('}');
    QPushButton* button = new QPushButton();
    button->setObjectName("button-" + id);
    button->setProperty("orvaniteLibraryId", id);
    button->setFixedSize(size);
    button->setMinimumSize(size);
    button->setCheckable(true);
    button->setChecked(true);
    if (!tooltip.trimmed().isEmpty())
        button->setToolTip(tooltip);

    QString name, description, previewUrl;
    if (asset)
    {
        name = asset->name;
        description = asset->description;
        previewUrl = asset->previewUrl;
        // This is a plain pointer: it dangles once the library deletes its assets, so cards must
        // not use it after ClearLibrary.
        button->setProperty("asset", QVariant::fromValue<OrvaniteAsset*>(asset));
    }
    if (createName && !nameOverride.isEmpty())
        name = nameOverride;
    // Also reached by an asset whose own name is empty, not just by a card without an asset.
    if (name.isEmpty())
        name = "Click to select...";
    bool showDescription = false;
    if (createDescription)
    {
        if (!descriptionOverride.isEmpty())
            description = descriptionOverride;
        // A description of blanks alone makes no label, and without a name no footer either.
        showDescription = !description.trimmed().isEmpty();
    }

    // The picture: a cached preview, a colour swatch, or the placeholder.
    AssetAPI* assetApi = AssetService();
    const QString cacheDir = CacheDirectory(assetApi);
    QString path;
    bool generated = false;  // a picture of ours, already of the card's size
    // The preview is looked up in the cache and not requested here, so a card made before its
    // preview was downloaded shows the swatch or the placeholder.
    if (!previewUrl.isEmpty() && assetApi && assetApi->GetAssetCache())
        path = assetApi->GetAssetCache()->FindInCache(previewUrl);
    // "rgba" metadata takes the place of the placeholder. If the swatch cannot be made, path stays
    // empty and the card ends with a plain background colour, because the next branch is not
    // tried.
    if (path.isEmpty() && asset && asset->metadata.contains("rgba"))
        generated = !(path = ColourSwatch(assetApi, asset->metadata.value("rgba"), size)).isEmpty();
    else if (path.isEmpty() && asset)
        path = cNoPreview;
    // A picture whose header names a huge size is never decoded, and a path
    // that a style sheet cannot hold is not used.
    if (!generated && !path.isEmpty() && !path.startsWith(':') && !IsStyleSheetSafePath(path))
        path = cNoPreview;

    // Scaling needs a cache folder and an acceptable card size. Otherwise the picture is used at
    // its own size, and the branch below still checks its header, since the style sheet would
    // decode it.
    if (!generated && !path.isEmpty() && !cacheDir.isEmpty() && GeneratedSizeOk(size))
    {
        // A picture that may not or does not decode shows the placeholder.
        const QString shown = ScaledPicture(cacheDir, path, size);
        // The second call serves the placeholder, which comes back unscaled when its copy cannot
        // be saved; the resource path is the last resort.
        path = shown.isEmpty() ? ScaledPicture(cacheDir, cNoPreview, size) : shown;
        if (path.isEmpty())
            path = cNoPreview;
    }
    else if (!generated && !path.isEmpty() && !path.startsWith(':') && !IsDecodablePicture(path))
        path = cNoPreview;
    // A given colour replaces the placeholder but not a real preview. The test works for the
    // resource and for its scaled copy because ScaledPicturePath keeps this text in the name.
    if (backgroundColor.isValid() && path.contains("asset-library-no-preview"))
        path.clear();

    QString background;
    if (!path.isEmpty())
        background = "background-image: url('" + path + "'); background-position: center center;";
    else if (backgroundColor.isValid())
        background = QString("background-color: rgba(%1,%2,%3,%4);")
                         .arg(backgroundColor.red())
                         .arg(backgroundColor.green())
                         .arg(backgroundColor.blue())
                         .arg(backgroundColor.alpha());
    else
        background = "background-color: rgba(96,96,96,150);";

    const QString objectName = button->objectName();
    QString style;
    // The height and width leave out the border of 2 pixels on each side: a 200 pixel card gets
    // 196 plus 4. The background is appended after the arg calls, so a "%1" in a picture's path is
    // not taken for a placeholder.
    style += QString("QPushButton#%1 { ").arg(objectName) +
             QString("border: 2px solid rgb(207, 207, 207, 200); border-radius: 6px; max-height: %1px; min-height: "
                     "%1px; max-width: %2px; min-width: %2px;")
                 .arg(size.height() - 4)
                 .arg(size.width() - 4) +
             background + " }";
    style += QString("QPushButton#%1:hover { ").arg(objectName) +
             "border: 2px solid rgb(170, 170, 170, 200); border-radius: 6px;" + background + " }";
    style += QString("QPushButton#%1:checked { ").arg(objectName) +
             "border: 2px solid rgb(243, 154, 41); border-radius: 6px;" + background + " }";
    // The footer's rule sits in the button's sheet and reaches the frame because style sheets also
    // apply to child widgets.
    style += FooterStyle(id);
    button->setStyleSheet(style);

    // The footer, made under the styled card.
    if (createName || showDescription)
    {
        // A fixed height of at least 1 wins; otherwise two labels get 35 pixels and a single one
        // 25.
        const int footerHeight =
            fixedNameContainerHeight >= 1 ? fixedNameContainerHeight : (createName && showDescription ? 35 : 25);
        QFrame* footer = new QFrame(button);
        footer->setObjectName("assetFrame" + id);
        // Keeps the footer inside the card's border. On a 200x200 card with both labels it is
        // 196x35 at (2, 163) and ends at 198, leaving the 2 pixels of the lower border free.
        footer->setFixedSize(size.width() - 4, footerHeight);
        footer->move(2, size.height() - footerHeight - 2);
        QVBoxLayout* layout = new QVBoxLayout();
        layout->setContentsMargins(5, 2, 5, 2);
        layout->setSpacing(2);
        if (createName)
        {
            // Index texts are shown as their characters, never as markup.
            QLabel* nameLabel = new QLabel(name);
            nameLabel->setObjectName("nameLabel");
            nameLabel->setTextFormat(Qt::PlainText);
            nameLabel->setStyleSheet("color: rgb(70,70,70); font-size: 15px; padding: 0px;");
            nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            layout->addWidget(nameLabel);
        }
        if (showDescription)
        {
            QLabel* descLabel = new QLabel(ShortDescription(description));
            descLabel->setObjectName("descLabel");
            descLabel->setTextFormat(Qt::PlainText);
            descLabel->setStyleSheet("color: rgb(90,90,90); font-size: 11px; padding: 0px; padding-left: 1px;");
            // The name label keeps its own height, and the description takes what is left of the
            // footer.
            descLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            descLabel->setIndent(0);
            layout->addWidget(descLabel);
        }
        footer->setLayout(layout);
    }
    return button;
}

// The selector must match the object name that CreateAssetWidget gives the frame, so both have to
// be built from the same id.
QString OrvaniteAssetLibrary::FooterStyle(const QString& id)
{
    return QString("QFrame#assetFrame%1 { background-color: rgba(200,200,200,200); ").arg(id) +
           "border: 0px; border-top: 1px solid rgb(150, 150, 150); border-radius: 0px; }";
}
