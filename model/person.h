#pragma once
// People and places of the archive: the records that windows copy by value.
// Texts are UTF-8 in memory; the archive and the exchange file convert at their edges.

#include <string>
#include <vector>

class Person {
 public:
  Person() = default;
  Person(int id, std::string name) : id(id), name(std::move(name)) {}
  Person(const Person&) = default;
  Person& operator=(const Person&) = default;
  virtual ~Person() = default;

  void SetName(const std::string& n) { name = n; }

  int id = 0;  // 0 = not yet stored
  std::string name;
};

class Doctor : public Person {
 public:
  using Person::Person;
};

struct Address {
  std::string countryCode;
  std::string city;
  std::string addressLine1;
  std::string addressLine2;
  std::string postalCode;
};

struct ContactInfo {
  std::string phone1;
  std::string phone2;
  std::string mobile;
  std::string email;
};

class Patient : public Person {
 public:
  Patient() = default;
  Patient(const Patient&) = default;
  Patient& operator=(const Patient&) = default;

  const std::string& GetPrivateCode() const { return privateCode; }
  void SetPrivateCode(const std::string& v) { privateCode = v; }
  const std::string& GetCountryCode() const { return address.countryCode; }
  void SetCountryCode(const std::string& v) { address.countryCode = v; }
  const std::string& GetCity() const { return address.city; }
  void SetCity(const std::string& v) { address.city = v; }
  const std::string& GetAddressLine1() const { return address.addressLine1; }
  void SetAddressLine1(const std::string& v) { address.addressLine1 = v; }
  const std::string& GetAddressLine2() const { return address.addressLine2; }
  void SetAddressLine2(const std::string& v) { address.addressLine2 = v; }
  const std::string& GetPostalCode() const { return address.postalCode; }
  void SetPostalCode(const std::string& v) { address.postalCode = v; }
  const std::string& GetPhone1() const { return contact.phone1; }
  void SetPhone1(const std::string& v) { contact.phone1 = v; }
  const std::string& GetPhone2() const { return contact.phone2; }
  void SetPhone2(const std::string& v) { contact.phone2 = v; }
  const std::string& GetMobile() const { return contact.mobile; }
  void SetMobile(const std::string& v) { contact.mobile = v; }
  const std::string& GetEmail() const { return contact.email; }
  void SetEmail(const std::string& v) { contact.email = v; }

  std::string privateCode;
  char sex = 'F';          // 'M' male, 'F' female
  double birthDate = 0.0;  // whole day number; 0 = none
  Address address;
  ContactInfo contact;
};

struct Country {
  std::string code;  // two letters
  std::string name;
};

class MedicalCenter {
 public:
  MedicalCenter(std::string name, std::string description)
      : name(std::move(name)), description(std::move(description)) {}
  void SetName(const std::string& v) { name = v; }
  void SetDescription(const std::string& v) { description = v; }

  std::string name;
  std::string description;
};

class MedicalGroup {
 public:
  MedicalGroup(int id, std::string name) : id(id), name(std::move(name)) {}

  int id;
  std::string name;
};

// First doctor whose trimmed name equals the trimmed argument (case-sensitive);
// an empty doctor (id 0) when none matches.
Doctor DoctorByName(const std::vector<Doctor>& doctors, const std::string& name);
Doctor DoctorById(const std::vector<Doctor>& doctors, int id);
// Code of the first country whose trimmed name equals the trimmed argument, else "".
std::string CountryCodeByName(const std::vector<Country>& countries, const std::string& name);
// Name of the first country whose trimmed code equals the trimmed argument, else "".
std::string CountryNameByCode(const std::vector<Country>& countries, const std::string& code);

namespace z8 {
// Leading and trailing blanks (space, tab, CR, LF) removed.
std::string Trim(const std::string& s);
}  // namespace z8
