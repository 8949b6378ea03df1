// The leak checker's suppressions of this test program: fontconfig's own
// loss while it parses its configuration files (once per process).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
