// The benchmarks' main: Qt's offscreen platform unless QT_QPA_PLATFORM names another, a private
// runtime folder and one QApplication for every benchmark.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "ui/application.h"

int main(int argc, char** argv) {
    const auto application = ui::CreateApplication(
        argc, argv, {"offscreen", "/tmp/trainer-bench-" + std::to_string(getuid())});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
