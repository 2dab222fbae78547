// cardlin SOURCE TARGET {delimiter} {category} {header} {confirm}
#include "cardlin/cardlin.h"

int main(int argc, char** argv) { return cardlin_main(argc, argv); }
