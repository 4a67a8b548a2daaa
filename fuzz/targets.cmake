# The fuzz targets and the libraries each links, read by the fuzz project (fuzz/CMakeLists.txt, which builds
# <name>_fuzzer) and by the normal build (tests/badinput, which replays the corpora through <name>_replay). The
# includer defines wolp_fuzz_target(name libraries...) first. The job targets link their program's job function.
wolp_fuzz_target(raster kqraster filehandle)
wolp_fuzz_target(jbigjob jbigfilter_job t82decoder job_model pagestream)
wolp_fuzz_target(encoder jbf t82decoder)
wolp_fuzz_target(kqstring kqstring)
wolp_fuzz_target(markedcode kqparseppd ppd_fixture)
wolp_fuzz_target(screenfile halftone dither_model)
wolp_fuzz_target(halftonejob halftonefilter_job screenfile ppd_fixture screen_fixture job_model)
wolp_fuzz_target(rastertokq rastertokq_job cupsraster_test_support)
