// ZkFilePath: path analysis for the file layer: splitting a path into folder, name and
// extension, and the walk that turns a relative path into a full one against a base
// folder given by the caller. Separators are "\" and "/"; a colon also ends a folder part
// in the split functions.
// Pure: no operating-system call. The forms that take the base folder from the current
// folder of the file-access table (BuildFullPathWide/BuildFullPathChar) are in ZkFile.h.
// A path or a part of it that does not fit its buffer is refused (-1, the output left
// empty), never cut: a cut path names another file.
#pragma once

#include "ZkCommon.h"

// Units before the terminator.
int64_t WideLength(const ZkWChar* text);

// Name: the text after the last "\", "/" or colon (the whole path without one); folder:
// the text before it, without the separator (empty without one). Either output may be
// null. 0, or -1 when a part does not fit its buffer (that buffer then holds an empty text
// when it has room for one).
int SplitPathDirAndName(const ZkWChar* path, ZkWChar* name, uint64_t nameBytes, ZkWChar* dir, uint64_t dirBytes);

// The name part (after the last "\", "/" or colon, at most 255 units) split at its last
// ".": base name before it, extension after it (each at most 127 units); without a "." the
// base name is the whole name and the extension empty. 0, or -1 when a part is longer than
// its limit or does not fit its buffer (the outputs then hold empty texts).
int SplitNameAndExtension(const ZkWChar* path, ZkWChar* base, uint64_t baseBytes, ZkWChar* extension,
                          uint64_t extensionBytes);

// Bytes of one path component's work buffer, terminator included: a longer component is
// refused.
#define FILE_PATH_WIDE_COMPONENT_BYTES 3072
#define FILE_PATH_CHAR_COMPONENT_BYTES 1536

// The full form of `path` (null: the base itself) against the folder `base`, both
// zero-terminated texts in `format` (a TextCodeFormat):
//   "\\host\share\f" stays a network path; "D:x" and "D:\x" keep their drive ("D:\x");
//   "\x" takes the drive of the base; anything else is appended to the base.
// "." components are dropped and ".." removes the component before it (a drive stays); a
// final "." or ".." is kept literally; empty components are skipped and the result has no
// trailing separator. 0, or -1 when the result does not fit `outBytes`, a component does
// not fit `componentBytes`, or the format is not supported; on failure `out` holds an empty
// text when it has room for one.
int FilePath_BuildFull(int32_t format, const void* path, void* out, uint64_t outBytes, const void* base,
                       uint64_t componentBytes);
