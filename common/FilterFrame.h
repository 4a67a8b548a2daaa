// FilterFrame.h - the entry point shared by both filters, and the job function each filter supplies.
#pragma once
#include <cups/cups.h>
#include <cups/ppd.h>

// The filter's job: reads the page raster stream from `input` and writes its pages to `output` (always 1). Returns 0
// when the input ended after zero or more complete pages, non-zero on failure. Closes neither descriptor.
int ProcJobFile(int input, int output, ppd_file_t* ppd, int num_options, cups_option_t* options);
