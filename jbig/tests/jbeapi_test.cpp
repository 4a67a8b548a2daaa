// Tests of jbeapi: coded streams byte for byte, the arithmetic coder, stripe ends and the end of image.
#include "jbeapi.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using jbftest::Bytes;
using jbftest::Harness;

}  // namespace
