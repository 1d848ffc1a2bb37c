#pragma once

#include <QtPlugin>

// The interface of the small plugin the lazy loader's test loads.
class Probe
{
public:
    virtual ~Probe() = default;
    virtual int answer() const = 0;
};

#define TockwellTestProbe_iid "org.tockwell.test.Probe/1"
Q_DECLARE_INTERFACE(Probe, TockwellTestProbe_iid)
