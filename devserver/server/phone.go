package server

import (
	"strings"
)

// Dialling codes of the regions the devserver understands for national numbers. This table is
// the server's own (independent of the client's country data); numbers written with "+" or
// "00" need no region at all.
var dialCodes = map[string]string{
	"US": "1", "CA": "1", "PR": "1", "GB": "44", "IE": "353", "DE": "49", "AT": "43", "CH": "41",
	"FR": "33", "BE": "32", "NL": "31", "LU": "352", "ES": "34", "PT": "351", "IT": "39",
	"DK": "45", "SE": "46", "NO": "47", "FI": "358", "IS": "354", "PL": "48", "CZ": "420",
	"SK": "421", "HU": "36", "RO": "40", "BG": "359", "GR": "30", "TR": "90", "UA": "380",
	"EE": "372", "LV": "371", "LT": "370", "SI": "386", "HR": "385", "RS": "381", "AU": "61",
	"NZ": "64", "JP": "81", "KR": "82", "CN": "86", "HK": "852", "TW": "886", "SG": "65",
	"IN": "91", "PK": "92", "ID": "62", "MY": "60", "TH": "66", "VN": "84", "PH": "63",
	"BR": "55", "AR": "54", "MX": "52", "CL": "56", "CO": "57", "PE": "51", "ZA": "27",
	"NG": "234", "KE": "254", "EG": "20", "MA": "212", "IL": "972", "AE": "971", "SA": "966",
}

// normalizePhone turns a number as a user typed it, with an optional ISO region code, into
// E.164 ("+" and 8 to 15 digits). It returns "" when the number cannot be read.
//
// Rules: spaces, dashes, dots, slashes and parentheses are ignored; a leading "+" or "00"
// starts an international number; otherwise the region's dialling code is put in front, after
// dropping one national trunk "0" (kept for Italy) or a leading "1" already present for
// NANP regions.
func normalizePhone(number, country string) string {
	var digits strings.Builder
	s := strings.TrimSpace(number)
	intl := false
	if strings.HasPrefix(s, "+") {
		intl = true
		s = s[1:]
	}
	for _, r := range s {
		switch {
		case r >= '0' && r <= '9':
			digits.WriteRune(r)
		case r == ' ' || r == '-' || r == '.' || r == '(' || r == ')' || r == '/' || r == '\u00a0':
		default:
			return ""
		}
	}
	d := digits.String()
	if !intl && strings.HasPrefix(d, "00") {
		intl = true
		d = d[2:]
	}
	if !intl {
		cc, ok := dialCodes[strings.ToUpper(strings.TrimSpace(country))]
		if !ok {
			return ""
		}
		switch {
		case cc == "1" && len(d) == 11 && strings.HasPrefix(d, "1"):
			d = d[1:]
		case cc != "39" && strings.HasPrefix(d, "0"):
			d = d[1:]
		}
		d = cc + d
	}
	if len(d) < 8 || len(d) > 15 || d[0] == '0' {
		return ""
	}
	return "+" + d
}

// phoneBody reads a {"number", "country"} body (with a required "code" when withCode) and returns the number
// in E.164, refusing one it cannot read.
func phoneBody(c *reqCtx, withCode bool) (e164, code string, e *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return "", "", e
	}
	number, _ := o.str("number", true)
	country, _ := o.str("country", false)
	if withCode {
		code, _ = o.str("code", true)
	}
	if fe := o.done(); fe != nil {
		return "", "", fromField(fe)
	}
	if e164 = normalizePhone(number, country); e164 == "" {
		return "", "", errf(400, "invalid_phone", "%q doesn't look like a phone number. Check it and try again.", number)
	}
	return e164, code, nil
}
