// A progression whose first DC scan is split, as some encoders write their files: the load
// tests and the JPEG load benchmark encode such files with libjpeg. Include after jpeglib.h.
#pragma once

#include <vector>

// Replaces the compressor's scans (as jpeg_simple_progression set them) with the same scans
// but that the first, the DC of every component, is one scan per component. `scans` holds the
// new list and must live until the compression ends.
inline void SplitFirstDcScan(jpeg_compress_struct* c, std::vector<jpeg_scan_info>* scans) {
  if (c->num_scans < 1 || c->scan_info[0].comps_in_scan < 2) return;
  const jpeg_scan_info first = c->scan_info[0];
  scans->clear();
  for (int k = 0; k < first.comps_in_scan; k++) {
    jpeg_scan_info one = first;
    one.comps_in_scan = 1;
    one.component_index[0] = first.component_index[k];
    scans->push_back(one);
  }
  scans->insert(scans->end(), c->scan_info + 1, c->scan_info + c->num_scans);
  c->scan_info = scans->data();
  c->num_scans = int(scans->size());
}
