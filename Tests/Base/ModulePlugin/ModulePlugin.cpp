// A plug-in loaded by the module tests.
extern "C" __attribute__((visibility("default"))) int QlTestPluginAnswer(int x)
{
    return x * 2 + 1;
}
