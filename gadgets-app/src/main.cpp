/*
 * Starts the program through product_main, whose return value becomes the exit status.
 */
#include <gadgets/product.hpp>

int main() { return gadgets::product_main(); }
