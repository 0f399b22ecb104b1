/* A library with every entry of the module loader's test list. */
__attribute__((visibility("default"))) int TestModuleOne(void) { return 1; }
__attribute__((visibility("default"))) int TestModuleTwo(void) { return 2; }
