// docfilter.h - PDF and PostScript for the Printer Application: Ghostscript renders the document to 8-bit grey at
// the job's size and resolution, a page at a time into a pipe, and each line goes on to the driver's raster
// callbacks as it arrives, so memory holds one line whatever the document's length.
#pragma once
#include <pappl/pappl.h>

// A PAPPL MIME filter (papplSystemAddMIMEFilter to "image/pwg-raster") for application/pdf and
// application/postscript. Returns true when every page was printed; otherwise the job ends aborted, with a
// job-state-message that says why.
bool PrintDocumentWithGhostscript(pappl_job_t* job, pappl_device_t* device, void* data);
