#pragma once
// Lets tests of permission failures run as root too: root reads every file only through
// the capabilities that override file permissions, so the test process gives them up.

namespace testing_support {

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread (and every thread
// it starts afterwards). Returns true when file permissions now apply to this process.
bool ObeyFilePermissions();

// Whether ObeyFilePermissions succeeded, called once before any test (and so before any
// server thread) starts by a global test environment of the test program.
bool FilePermissionsObeyed();

}  // namespace testing_support
