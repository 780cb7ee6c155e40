#pragma once

#include <string>

// A project file as the point-cloud application writes it, with the given number of scans;
// the same bytes on every run, and already in the form a save writes.
std::string make_sample_lsdx(int scans);
