// A shared library that is not a GenTL producer: it exports a function, none of GenTL's.
extern "C" __attribute__((visibility("default"))) int not_a_producer_answer() { return 42; }
