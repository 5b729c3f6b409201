#pragma once
// Owns the grapher window across its lifetime: "Graficador" shows it, creating it (and running
// its Load) when it does not exist; its close box destroys it.

#include <QObject>

namespace grapher {

class GrapherHost : public QObject {
    Q_OBJECT
public:
    GrapherHost() = default;
    // Creates the grapher window if there is none (its Load runs), then shows it, modeless.
    void Show();
};

}  // namespace grapher
