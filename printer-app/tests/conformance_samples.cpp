// conformance_samples.cpp - CUPS's conformance samples rendered by Ghostscript.
#include "conformance_samples.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "filter_runner.h"
#include "fixtures.h"

namespace {

const char kGhostscript[] = "/usr/bin/gs";

// Joins both output streams, since Ghostscript may explain a failure on either.
std::string Why(const std::string& what, const FilterRun& run) { return what + ": " + run.out + run.err; }

// Two pages with text, a grey ramp and a frame, drawn on whatever page size the device has.
const char kDocumentPs[] =
    "%!PS\n"
    "/pw currentpagedevice /PageSize get 0 get def /ph currentpagedevice /PageSize get 1 get def\n"
    "/Helvetica findfont 24 scalefont setfont\n"
    "1 1 2 { /n exch def\n"
    "  0 1 9 { /i exch def i 10 div setgray 36 i pw 72 sub 10 div mul add ph 2 div pw 72 sub 10 div 72 rectfill } for\n"
    "  0 setgray 72 ph 108 sub moveto (Page ) show n 3 string cvs show\n"
    "  2 setlinewidth 36 36 pw 72 sub ph 72 sub rectstroke showpage } for\n";


// Runs Ghostscript on the sample PostScript with `args` (device, size, output); false with `error`.
bool Render(const std::string& dir, const std::vector<std::string>& args, std::string* error) {
  // -dBATCH makes Ghostscript exit after the input instead of waiting at its prompt, and -dNOPAUSE
  // keeps it from stopping between pages; without them a run could hang.
  std::vector<std::string> all = {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(dir + "/document.ps");
  const FilterRun run = RunFilter(kGhostscript, all, "");
  // The caller puts the output option last in `args`, so args.back() names the failed file in the
  // error.
  if (run.status == 0) return true;
  *error = Why("gs " + args.back(), run);
  return false;
}

}  // namespace

// Writes the PostScript first, since every render reads it, then collects the argument lists and
// runs them in order. It stops at the first failure and leaves the files made so far.
bool MakeSamples(const std::string& dir, std::string* error) {
  WriteFile(dir + "/document.ps", kDocumentPs);
  // Sizes are in points, 72 to the inch: 288 x 432 is 4 x 6 inches. -dFIXEDMEDIA keeps the
  // document from changing the size, and the PostScript draws itself to fit whatever page it
  // finds.
  const std::vector<std::string> a4 = {"-sPAPERSIZE=a4", "-dFIXEDMEDIA"}, letter = {"-sPAPERSIZE=letter", "-dFIXEDMEDIA"},
                                 portrait4x6 = {"-dDEVICEWIDTHPOINTS=288", "-dDEVICEHEIGHTPOINTS=432", "-dFIXEDMEDIA"},
                                 landscape6x4 = {"-dDEVICEWIDTHPOINTS=432", "-dDEVICEHEIGHTPOINTS=288", "-dFIXEDMEDIA"};
  // Takes the list by value, so the shared size lists stay as they are for the next render.
  const auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
    v.insert(v.end(), more);
    return v;
  };
  std::vector<std::vector<std::string>> renders = {
      with(a4, {"-sDEVICE=pdfwrite", "-sOutputFile=" + dir + "/document-a4.pdf"}),
      with(letter, {"-sDEVICE=pdfwrite", "-sOutputFile=" + dir + "/document-letter.pdf"}),
      with(a4, {"-sDEVICE=ps2write", "-sOutputFile=" + dir + "/document-a4.ps"}),
      with(letter, {"-sDEVICE=ps2write", "-sOutputFile=" + dir + "/document-letter.ps"}),
      with(landscape6x4, {"-r100", "-dLastPage=1", "-sDEVICE=jpeg", "-sOutputFile=" + dir + "/color.jpg"}),
      with(landscape6x4, {"-r100", "-dLastPage=1", "-sDEVICE=jpeggray", "-sOutputFile=" + dir + "/gray.jpg"}),
  };
  for (const int dpi : {300, 600}) {
    const std::string folder = "pwg-raster-samples-" + std::to_string(dpi) + "dpi";
    ::mkdir((dir + "/" + folder).c_str(), 0755);
    ::mkdir((dir + "/" + folder + "/sgray-8").c_str(), 0755);
    // Holds the option together with the folder, so appending a file name completes the argument.
    const std::string out = "-sOutputFile=" + dir + "/" + folder + "/sgray-8/";
    const std::string suffix = "-sgray-8-" + std::to_string(dpi) + "dpi.pwg";
    const std::vector<std::string> pwg = {"-sDEVICE=pwgraster", "-dcupsColorSpace=18", "-dcupsBitsPerColor=8",
                                          "-r" + std::to_string(dpi)};
    const auto sample = [&](const std::vector<std::string>& size, std::initializer_list<std::string> more) {
      std::vector<std::string> v = pwg;
      v.insert(v.end(), size.begin(), size.end());
      return with(v, more);
    };
    // Both 4x6 rasters show the first page of the sample document, not the JPEG files they are
    // named after; the two differ in name alone. The onepage files below are likewise that
    // document cut off after page one.
    renders.push_back(sample(portrait4x6, {"-dLastPage=1", out + "color.jpg-4x6" + suffix}));
    renders.push_back(sample(portrait4x6, {"-dLastPage=1", out + "gray.jpg-4x6" + suffix}));
    renders.push_back(sample(a4, {out + "document-a4" + suffix}));
    renders.push_back(sample(letter, {out + "document-letter" + suffix}));
    renders.push_back(sample(a4, {"-dLastPage=1", out + "onepage-a4" + suffix}));
    renders.push_back(sample(letter, {"-dLastPage=1", out + "onepage-letter" + suffix}));
  }
  for (const auto& args : renders)
    if (!Render(dir, args, error)) return false;
  return true;
}

// Finds the raster files that the test text names and creates the absent ones empty, so that the
// path exists although there is no page in it. `dir` must exist already, as just the two levels
// below it are made.
void AddSkippedSamples(const std::string& dir, const std::string& test_text) {
  static const std::regex file_re("FILE (pwg-raster-samples-[0-9]+dpi)/([a-z0-9-]+)/(\\S+)");
  for (auto it = std::sregex_iterator(test_text.begin(), test_text.end(), file_re); it != std::sregex_iterator(); ++it) {
    const std::string folder = dir + "/" + (*it)[1].str(), path = folder + "/" + (*it)[2].str() + "/" + (*it)[3].str();
    // Keeps the rendered samples, so this belongs after MakeSamples. A file named twice in the
    // text is found here the second time.
    if (::access(path.c_str(), R_OK) == 0) continue;
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/" + (*it)[2].str()).c_str(), 0755);
    WriteFile(path, "");
  }
}


// The path has to match the one MakeSamples puts together from folder, "document-a4" and suffix.
// The file has the document's two pages, unlike its onepage neighbour.
std::string SampleRaster(const std::string& dir) {
  return dir + "/pwg-raster-samples-300dpi/sgray-8/document-a4-sgray-8-300dpi.pwg";
}
