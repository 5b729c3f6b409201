// A Qt generic plugin for the privilege test: when any program loads it, it appends the line
// "loaded" and the process's capability lines to the file named by TRAINER_PROBE_OUT. It does
// nothing else.

#include <QGenericPlugin>
#include <QObject>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void Report() {
    const char* out = std::getenv("TRAINER_PROBE_OUT");
    if (!out) return;
    std::ofstream file(out, std::ios::app);
    file << "loaded\n";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Cap", 0) == 0 || line.rfind("NoNewPrivs", 0) == 0) file << line << '\n';
    }
}

// Runs as the library is loaded, before Qt asks the plugin for anything.
const bool reported = (Report(), true);

}  // namespace

class ProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe_plugin.json")
  public:
    QObject* create(const QString&, const QString&) override { return nullptr; }
};

#include "probe_plugin.moc"
