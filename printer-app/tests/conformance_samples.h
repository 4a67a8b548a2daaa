// conformance_samples.h - the sample documents that CUPS's conformance files (cups-ipp-utils) name, made with
// Ghostscript, since Debian does not install them.
#pragma once
#include <string>

// Makes, in `dir`, the documents the conformance files name, as far as this printer can print them: PDF, PostScript
// and JPEG samples, and 8-bit grey PWG raster at the printer's resolutions. False with `error`.
bool MakeSamples(const std::string& dir, std::string* error);

// ipptool reads every FILE a conformance file names, even of a test it skips: the raster samples of the types and
// resolutions this printer does not advertise (the file skips them) are made as empty files.
void AddSkippedSamples(const std::string& dir, const std::string& test_text);

// The 8-bit grey A4 PWG raster sample at 300 dpi that MakeSamples makes in `dir`.
std::string SampleRaster(const std::string& dir);
