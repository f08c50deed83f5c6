// Seeds for option_parser: option texts as the connect and property strings carry them.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string texts[] = {"--n 5 --name \"two words\" x", "-n=3 --f 1.5", "--p /tmp/a --name a b # comment",
                                 "--n -100 --name 'q' --nothing", "--echo --H -I file"};
    int n = 0;
    for (const std::string& t : texts) std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++)) << t;
    return 0;
}
