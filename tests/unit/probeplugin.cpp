#include "probe.h"

#include <QObject>

class ProbePlugin : public QObject, public Probe
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TockwellTestProbe_iid)
    Q_INTERFACES(Probe)
public:
    int answer() const override { return 42; }
};

#include "probeplugin.moc"
