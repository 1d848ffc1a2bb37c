#pragma once

#include <QString>

// Whether the program starts when the user logs in: a freedesktop autostart entry on Linux,
// the user's Run key on Windows, both for this user only. Every call looks at what is there
// now, as the user may have removed it by hand.
class LoginStart
{
public:
    explicit LoginStart(QString programPath = defaultProgramPath());

    bool isEnabled() const;
    // False, with one warning, when the entry could not be written or removed.
    bool setEnabled(bool enabled) const;

private:
    static QString defaultProgramPath();

    QString m_programPath;
};
