// A library that is not ONNX Runtime: it has no OrtGetApiBase.
extern "C" int orvex_not_a_runtime() { return 1; }
