#pragma once
// The connected electrocardiograph, as the rest of the program sees it: open and
// close the link, start and stop acquisition, pause and continue the reader,
// name, serial number, channel gains and the value of one sample count, and the
// window that receives sample notifications. The USB HID device and the device
// on an FTDI chip implement it, each with a reader thread of its own.
//
// Every operation runs on the user-interface thread. Failures come back as a
// false result (Open, Start, Stop), never as an exception. The object that
// creates a device deletes it; deleting a device ends its reader thread.
// Order of use for a recording: Open, SetReceiver, Start; Suspend and Resume
// between Start and Stop; Stop and Close at the end.

#include <string>

class QObject;

class TCardiograph {
 public:
  virtual ~TCardiograph() = default;
  virtual bool Open() = 0;
  // `samplingRate` in samples per second.
  virtual bool Start(int samplingRate) = 0;
  virtual bool Stop() = 0;
  virtual void Close() = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // The device type's name.
  virtual std::string GetName() const = 0;
  // The window that gets the sample notifications; not owned, may be null.
  virtual void SetReceiver(QObject* receiver) = 0;
  virtual long double GetChannelGain(int channel) const = 0;
  virtual std::string GetSerialNumber() const = 0;
  // Microvolts of one sample count.
  virtual long double GetResolution() const = 0;
};
