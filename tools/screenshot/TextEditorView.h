// The text editor for the screenshot tool: the demo world's material script
// opened from the storage (listed from a local S3 server) as the panel opens
// it, coloured, with the cursor on its first pass.
#pragma once

#include "StorageView.h"

struct TextEditorScreenshotView
{
    /// Lists the demo storage, opens "materials/ground.material" in the text
    /// editor and calls done(true) once its text is shown (false when the
    /// listing or the fetch fails).
    static void Show(Framework* fw, const StorageScreenshotView::Server& server, void (*done)(bool));
};
