// The database the plain-C client reads: kx_abi_tests --kx-child=c_client_fixture <path>.
// c_client.c checks its answers against this layout.
#include "support/child_mode.h"
#include "support/db_writer.h"

using kxtest::Clip;

// Builds a camera database of six clips on three days of January and February 2007 and writes it
// to the path given as the sole argument. The exit code tells the outcome: 0 written, 1 write
// failed, 2 wrong argument count.
KX_CHILD_MODE(c_client_fixture) {
  if (args.size() != 1) return 2;
  kxtest::DbBuilder db(kxtest::DbType::kCamera, 1);
  // Each clip has its own size, 100 to 600, which tells them apart.
  db.AddClip("20070105100000000", "20070105100500000", Clip().Size(100).Folder("D:\\REC\\CAM01\\0105\\"));
  db.AddClip("20070105113015250", "20070105113515250", Clip().Size(200).Folder("D:\\REC\\CAM01\\0105\\"));
  db.AddClip("20070109080000000", "20070109080500000", Clip().Size(300).Folder("D:\\REC\\CAM01\\0109\\"));
  db.AddClip("20070201120000000", "20070201120500000", Clip().Size(400).Status(6).Folder("D:\\REC\\CAM01\\0201\\"));
  db.AddClip("20070201130000000", "20070201130500000", Clip().Size(500).Folder("D:\\REC\\CAM01\\0201\\"));
  db.AddClip("20070201140000000", "20070201150000000", Clip().Size(600).Dst(-60).Folder("D:\\REC\\CAM01\\0201\\"));
  return db.WriteTo(args[0]) ? 0 : 1;
}
