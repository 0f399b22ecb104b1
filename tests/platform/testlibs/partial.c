/* A library that lacks TestModuleTwo. */
__attribute__((visibility("default"))) int TestModuleOne(void) { return 11; }
