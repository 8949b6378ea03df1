// The leak checker's suppressions of this test program: psqlODBC 13.02
// keeps the copy of each connection's ConnSettings value (8 bytes a connect).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:psqlodbca.so\n";
}
