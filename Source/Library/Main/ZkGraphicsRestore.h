// ZkGraphicsRestore: what the graphics core does about a device rebuild. A rebuild destroys
// the contents of every device texture; the back end re-creates them empty. After a
// Direct3D 9 rebuild (and after a graphics restart that kept Graphs) the Graphs marked to be
// dropped are deleted and the Graph-restore handler refills the rest, by default from what
// each Graph kept when it was loaded (`GraphRestoreData`, ZkGraphicsLoad.h).
// Depends on ZkGraphicsGraph, ZkGraphicsLoad, the dispatch layer and the fonts.
// Main thread only; asynchronous loading is off while a restore runs.
#pragma once

#include "ZkGraphics.h"

// Rebuilds the device at the current screen mode (the window layer calls it when a full-
// screen program without Direct3D 11 becomes active again); 0.
int RebuildGraphicsDevice();
// Deletes every Graph that has a body and the delete-on-reset flag; 0.
int DeleteGraphsMarkedForReset();
// Runs the installed handler (or RestoreAllGraphs) with asynchronous loading off, then
// re-creates the fonts; 0.
int RunGraphRestore();
// Installs the handler; none installs RestoreAllGraphs. 0.
int SetGraphRestoreHandler(GraphRestoreHandler handler);
// 1 when a handler is installed.
int HasGraphRestoreHandler();
// The default handler: reloads each Graph from its restore data; always 0.
int RestoreAllGraphs();
// Before the device of a graphics restart goes (ShutdownGraphicsSystem inside a screen-mode
// change, after the Graphs without the keep flag were deleted): releases the textures of
// every remaining body, which the new device re-creates (RecreateKeptGraphs). 0.
int ReleaseKeptGraphTextures();
// After a graphics restart that kept Graphs (their handle type stays registered across a
// screen-mode change): re-creates the textures of every kept body on the new device and
// refills them. 0.
int RecreateKeptGraphs();
