// ZkSoftImage: handle type 2, "SoftImage": a handle whose record owns one decoded image in
// memory. The library registers the type at start, deletes its handles at a screen-mode
// change and at shut-down, and removes the type at the end; deleting a handle frees its
// image's pixels. Depends on ZkHandle and ZkBaseImage.
#pragma once

#include "ZkBaseImage.h"
#include "ZkHandle.h"

struct SoftImageRecord {
  HandleHeader header;
  BaseImage image;  // owned: freed with the handle
};

// At most this many SoftImage handles live at once.
constexpr int32_t SOFTIMAGE_MAX_HANDLES = 8192;

// Registers the type: 0, or -1 when it is registered already or cannot be registered.
int RegisterSoftImageHandles();
// The type's delete callback: frees the record's pixels and clears its image; 0 (the
// record always goes).
int32_t FreeSoftImageData(HandleHeader* record);
// Deletes every SoftImage handle: 0, or -1 when the type is not registered.
int DeleteAllSoftImages();
// Deletes the remaining handles and removes the type: 0, or -1 when it is not registered.
int UnregisterSoftImageHandles();
