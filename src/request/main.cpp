#include "request/request_driver.h"

int main(int argc, char** argv) { return quorimal::run_request(argc, argv); }
