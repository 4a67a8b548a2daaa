// imagefilter.h - JPEG and PNG for the Printer Application: PAPPL's own image filters scale the picture to the page
// and drive the app's raster callbacks; the app adds the job-state-message that PAPPL 1.3.1 leaves out when it
// cannot read the picture, reads a PNG through once before PAPPL does (PAPPL 1.3.1 never ends the job of a PNG
// that libpng fails to read), and refuses a picture whose scaled size would come to no dot on a side (PAPPL 1.3.1
// divides by it and the whole server dies).
#pragma once
#include <pappl/pappl.h>

// Makes PAPPL's JPEG and PNG filters print through the app for a driver of `driver_format` (papplSystemAddMIMEFilter
// from each image type to it, which PAPPL prefers to its own filter to PWG raster). Call before the system runs.
void AddAppImageFilters(pappl_system_t* system, const char* driver_format);
