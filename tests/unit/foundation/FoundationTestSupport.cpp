// Helpers shared by the runtime foundation tests.
#include "FoundationTestSupport.h"

#include <fstream>
#include <sstream>

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}
