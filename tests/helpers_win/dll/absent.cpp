// A DLL that stand-ins are linked against and that then stays out of every
// folder the loader searches: only its name in their import tables counts.
extern "C" __declspec(dllexport) int ZELKORA_EXPORT() {
  return 0;
}
