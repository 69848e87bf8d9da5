// Golden rows kept as data files in tests/golden/: one row a line, fields separated by " | ",
// the row's name first; blank lines and lines starting with '#' are skipped. Byte fields use
// the "00 05 ..." form of BytesFromHex (TestDatum.h).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <string>
#include <vector>

struct GoldenRow {
  std::string where;  // "file:line name", for failure messages
  std::vector<std::string> fields;
};

// Every row of tests/golden/`file`; each must have `fieldCount` fields (the name included).
inline std::vector<GoldenRow> ReadGoldenRows(const std::string& file, size_t fieldCount) {
  std::vector<GoldenRow> rows;
  std::ifstream in(std::string(VELLUM_GOLDEN_DIR) + "/" + file);
  EXPECT_TRUE(in.is_open()) << file;
  std::string line;
  for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
    if (line.empty() || line[0] == '#') continue;
    GoldenRow row;
    for (size_t start = 0;;) {
      const size_t bar = line.find(" | ", start);
      row.fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 3;
    }
    row.where = file + ":" + std::to_string(lineNumber) + " " + row.fields[0];
    EXPECT_EQ(row.fields.size(), fieldCount) << row.where;
    if (row.fields.size() == fieldCount) rows.push_back(std::move(row));
  }
  EXPECT_FALSE(rows.empty()) << file;
  return rows;
}
