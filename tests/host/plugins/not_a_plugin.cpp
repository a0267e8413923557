// A shared library without the plug-in entry points: the host must refuse it.
extern "C" int SomethingElse() {
    return 42;
}
