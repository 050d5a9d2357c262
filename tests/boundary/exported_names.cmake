# The nine boundary functions the library exports, under their plain names;
# included by the checks of the shared library's and the DLL's symbol tables.
set(expected
  GetVersionInfo
  QueryComponentVersion
  QueryProductVersion
  QxCreateFileLogger
  QxCreateMsmqLogger
  QxCreateUdpLogger
  QxGetModulePath
  VerCheck
  VerToDWORD)
