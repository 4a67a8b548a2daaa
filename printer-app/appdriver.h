// appdriver.h - the Printer Application's driver: PAPPL's driver data for each model, and the raster callbacks that
// run the driver core in process: 8-bit grey lines to ink, dithered with the screen the job selects, coded into the
// driver's page (page header and length-prefixed T.82 chunks) and written to the device a page at a time.
#pragma once
#include <pappl/pappl.h>

#include <string>

#include "appmodel.h"

// The driver's own job and printer attributes (vendor attributes): the halftone screen, one of the model's
// keywords, and the toner saver.
inline constexpr char kHalftoneAttribute[] = "wolp-halftone";
inline constexpr char kTonerSaverAttribute[] = "wolp-toner-saver";
// The format of the driver's output, as PAPPL's driver data names it.
inline constexpr char kAppDriverFormat[] = "application/vnd.wolp-jbig";

// Logs `message` and makes it the job's job-state-message; returns false, so that the caller's step fails and
// PAPPL ends the job aborted.
bool AppRefuseJob(pappl_job_t* job, const std::string& message);

// PAPPL's driver callback; `data` is the program's AppModels. Fills the driver data of the model named
// `driver_name` and its vendor attributes. False for a name that is no model.
bool AppDriverSetUp(pappl_system_t* system, const char* driver_name, const char* device_uri, const char* device_id,
                    pappl_pr_driver_data_t* driver_data, ipp_t** driver_attrs, void* data);

// The raster callbacks, also called by the app's own document filters. Pages count from 1. PAPPL 1.3.1 can run one
// job in two threads at once; AppStartJob lets only the first print it and ends the other thread on the spot (it
// never returns there), so that PAPPL does not end the job twice. A thread that PAPPL starts again for a job that
// has wholly ended prints nothing; its callbacks succeed.
bool AppStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool AppStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool AppWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                  const unsigned char* line);
bool AppEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool AppEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// For a thread that PAPPL 1.3.1 runs for a job another thread has taken (a second start, or a raster that a client
// streams): ends the calling thread on the spot, or returns true (nothing to print) when the job has wholly ended.
bool AppJobStartedAgain(pappl_job_t* job);
