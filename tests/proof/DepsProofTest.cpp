// Every third-party library linked into one program: one version query or small call of each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <btBulletDynamicsCommon.h>
#include <jpeglib.h>
#include <ogg/ogg.h>
#include <opus.h>
#include <opusfile.h>
#include <png.h>
#include <theora/theora.h>
#include <tiffio.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>
#include <zlib.h>

// Calls into each linked library at run time, so a bad link or a mismatched header shows up as a
// failed check. The first test covers the image, compression and media libraries, and the second
// builds a single Bullet body.
TEST(DepsProof, VersionsAndSmallCalls) {
  // libpng packs its version as 10000 * major + 100 * minor + release, so any 1.6 release divides
  // down to 106.
  EXPECT_EQ(png_access_version_number() / 100, 106u);
  EXPECT_EQ(std::string(zlibVersion()).substr(0, 2), "1.");

  jpeg_error_mgr err;
  EXPECT_EQ(jpeg_std_error(&err), &err);
  jpeg_decompress_struct cinfo;
  // The error manager must be in place before the create call, which reports its own failures
  // through it.
  cinfo.err = &err;
  jpeg_create_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);

  EXPECT_NE(std::strstr(TIFFGetVersion(), "4."), nullptr);

  ogg_sync_state oy;
  EXPECT_EQ(ogg_sync_init(&oy), 0);
  ogg_sync_clear(&oy);

  EXPECT_NE(std::strstr(vorbis_version_string(), "Xiph"), nullptr);
  OggVorbis_File vf;
  // Zeroed, the structure holds no stream, so ov_clear has nothing to close.
  std::memset(&vf, 0, sizeof(vf));
  EXPECT_EQ(ov_clear(&vf), 0);

  EXPECT_NE(std::strstr(theora_version_string(), "Xiph"), nullptr);
  theora_info ti;
  theora_info_init(&ti);
  theora_info_clear(&ti);

  EXPECT_NE(std::strstr(opus_get_version_string(), "libopus"), nullptr);
  const unsigned char notOpus[8] = {'n', 'o', 't', ' ', 'o', 'p', 'u', 's'};
  OpusHead head;
  EXPECT_NE(op_test(&head, notOpus, sizeof(notOpus)), 0);
}

TEST(DepsProof, BulletRigidBody) {
  btDefaultMotionState* motion = new btDefaultMotionState();
  btRigidBody::btRigidBodyConstructionInfo info(0.0f, motion, nullptr);
  btRigidBody* body = new btRigidBody(info);
  // Bullet treats mass 0 as a static body and stores its inverse mass as 0.
  EXPECT_FLOAT_EQ(body->getInvMass(), 0.0f);
  // The body does not own its motion state, so both are deleted, the body first because it points
  // to the other.
  delete body;
  delete motion;
}
