// ZkBaseImageLoaderStubs: the entries of the built-in loader table whose formats are not
// decoded yet. Each refuses the data, so the table goes on to the next loader exactly as it
// does for a file of another format.
// TODO: each stub goes when its loader (BMP, JPEG, TGA, DDS, TIFF, raw BGRA) is written.
#include "ZkBaseImageLoad.h"

int LoadBmpImage(StreamRef*, BaseImage*, int) { return -1; }
int LoadJpegImage(StreamRef*, BaseImage*, int) { return -1; }
int LoadTgaImage(StreamRef*, BaseImage*, int) { return -1; }
int LoadDdsImage(StreamRef*, BaseImage*, int) { return -1; }
int LoadTiffImage(StreamRef*, BaseImage*, int) { return -1; }
int LoadBgraRawImage(StreamRef*, BaseImage*, int) { return -1; }
