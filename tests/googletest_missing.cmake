# The one test of a build configured without GoogleTest: it fails, saying why.
message(FATAL_ERROR "GoogleTest was not found when this build was configured, so no test was "
  "built. Install it (Debian: apt-get install libgtest-dev) and configure again.")
