#pragma once
// Reads a VCD file back with sigrok-cli, a reader written elsewhere: the levels of the given
// channels at every sample (1 MHz for a 1 us timescale) from the file's first time on, one
// string of '0'/'1' per sample in the order the channels are named.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_child.h"

namespace testing_support {

inline std::vector<std::string> SigrokSamples(const std::string& vcdPath,
                                              const std::string& channels) {
    const std::vector<std::string> command = {"sigrok-cli", "-I",     "vcd", "-i", vcdPath,
                                              "-C",         channels, "-O",  "csv"};
    std::vector<std::string> samples;
    std::string line;
    std::string output;
    const int status = RunCapturing(command, output);
    EXPECT_EQ(status, 0) << "sigrok-cli on " << vcdPath << "\n" << output.substr(0, 2000);
    if (status == -1) return samples;
    // Comment lines start with ';', the samplerate line with "META", the channel-type line
    // with "logic"; each other line is one sample, "0,1,...", its channels in the file's
    // order, which the comment "; Channels (n/m): A, B, ..." names.
    std::vector<std::string> wanted;
    for (std::size_t from = 0; from <= channels.size();) {
        std::size_t comma = channels.find(',', from);
        if (comma == std::string::npos) comma = channels.size();
        wanted.push_back(channels.substr(from, comma - from));
        from = comma + 1;
    }
    std::vector<std::size_t> order;  // for each wanted channel, its column in the output
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        line = output.substr(at, end - at);
        at = end + 1;
        if (line.rfind("; Channels", 0) == 0) {
            std::vector<std::string> inFile;
            std::size_t from = line.find(": ");
            while (from != std::string::npos) {
                from += 2;
                const std::size_t comma = line.find(", ", from);
                inFile.push_back(line.substr(
                    from, comma == std::string::npos ? std::string::npos : comma - from));
                from = comma;
            }
            for (const std::string& w : wanted) {
                const auto it = std::find(inFile.begin(), inFile.end(), w);
                if (it == inFile.end()) {
                    ADD_FAILURE() << "sigrok-cli does not list " << w << ": " << line;
                    return samples;
                }
                order.push_back(static_cast<std::size_t>(it - inFile.begin()));
            }
            continue;
        }
        if (line.empty() || line[0] == ';' || line.rfind("META", 0) == 0 ||
            line.rfind("logic", 0) == 0)
            continue;
        std::string bits;
        for (char c : line) {
            if (c == '0' || c == '1') {
                bits += c;
            } else if (c != ',' && c != '\r') {
                ADD_FAILURE() << "unexpected sigrok-cli output: " << line;
                return samples;
            }
        }
        if (bits.size() != order.size()) {
            ADD_FAILURE() << "sigrok-cli gave " << line << " for " << channels;
            return samples;
        }
        std::string ordered;
        for (std::size_t column : order) ordered += bits[column];
        samples.push_back(ordered);
    }
    return samples;
}

}  // namespace testing_support
