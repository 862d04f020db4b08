// Command devserver is Hovella's local back end for development and tests.
//
//	devserver [--listen 127.0.0.1:8000] [--test-api] [--dev-auth] [--fixed-code 123456] [--port-file PATH] [--quiet]
//	          [--log-file PATH] [--max-connections N]
//	          [--media-any-interface]
//
// Each flag can also come from the environment: HOVELLA_DEVSERVER_LISTEN,
// HOVELLA_DEVSERVER_TEST_API (1/true), HOVELLA_DEVSERVER_DEV_AUTH (1/true),
// HOVELLA_DEVSERVER_FIXED_CODE, HOVELLA_DEVSERVER_PORT_FILE, HOVELLA_DEVSERVER_QUIET,
// HOVELLA_DEVSERVER_LOG_FILE, HOVELLA_DEVSERVER_MAX_CONNECTIONS,
// HOVELLA_DEVSERVER_MEDIA_ANY_INTERFACE. Flags win over the environment.
//
// The first line on stdout is exactly "listening on HOST:PORT" (the bound address, so
// "--listen 127.0.0.1:0" gives a free port); log lines go to stderr.
package main

import (
	"context"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"os"
	"os/signal"
	"strconv"
	"syscall"
	"time"

	"hovella.dev/devserver/server"
)

func envOr(key, def string) string {
	if v, ok := os.LookupEnv(key); ok && v != "" {
		return v
	}
	return def
}

func envBool(key string) bool {
	b, _ := strconv.ParseBool(os.Getenv(key))
	return b
}

func envInt(key string, def int) int {
	if n, err := strconv.Atoi(os.Getenv(key)); err == nil {
		return n
	}
	return def
}

func main() {
	listen := flag.String("listen", envOr("HOVELLA_DEVSERVER_LISTEN", "127.0.0.1:8000"), "address to listen on (host:port; port 0 picks a free one)")
	testAPI := flag.Bool("test-api", envBool("HOVELLA_DEVSERVER_TEST_API"), "serve the control API under /_test/")
	fixedCode := flag.String("fixed-code", envOr("HOVELLA_DEVSERVER_FIXED_CODE", ""), "answer every phone sign-in with this 6-digit code")
	portFile := flag.String("port-file", envOr("HOVELLA_DEVSERVER_PORT_FILE", ""), "write the bound address (host:port) to this file")
	quiet := flag.Bool("quiet", envBool("HOVELLA_DEVSERVER_QUIET"), "no per-request and per-frame log lines")
	logFile := flag.String("log-file", envOr("HOVELLA_DEVSERVER_LOG_FILE", ""), "write the log to this file (mode 0600, at most 2 x 16 MiB: PATH and PATH.1) instead of stderr")
	maxConns := flag.Int("max-connections", envInt("HOVELLA_DEVSERVER_MAX_CONNECTIONS", 4096), "open connections (sockets included) served at once; more are refused with 503")
	devAuth := flag.Bool("dev-auth", envBool("HOVELLA_DEVSERVER_DEV_AUTH"), "serve development sign-in (/v1/auth/dev) and the /v1/_dev/ routes")
	mediaAny := flag.Bool("media-any-interface", envBool("HOVELLA_DEVSERVER_MEDIA_ANY_INTERFACE"),
		"let the forwarding unit's ICE use every network interface (default: 127.0.0.1 only)")
	version := flag.Bool("version", false, "print the version and exit")
	flag.Parse()
	if *version {
		fmt.Println("devserver", server.Version)
		return
	}
	if *fixedCode != "" {
		if len(*fixedCode) != 6 || func() bool {
			for _, r := range *fixedCode {
				if r < '0' || r > '9' {
					return true
				}
			}
			return false
		}() {
			fmt.Fprintln(os.Stderr, "devserver: --fixed-code must be six digits")
			os.Exit(2)
		}
	}
	var logOut io.Writer = os.Stderr
	if *logFile != "" {
		lf, err := server.OpenLogFile(*logFile, 16<<20)
		if err != nil {
			fmt.Fprintf(os.Stderr, "devserver: cannot open the log file: %v\n", err)
			os.Exit(1)
		}
		defer lf.Close()
		logOut = lf
	}
	if *maxConns < 1 {
		fmt.Fprintln(os.Stderr, "devserver: --max-connections must be at least 1")
		os.Exit(2)
	}
	logger := log.New(logOut, "devserver ", log.LstdFlags|log.Lmicroseconds)
	fail := func(format string, args ...interface{}) {
		msg := fmt.Sprintf(format, args...)
		fmt.Fprintln(os.Stderr, "devserver: "+msg)
		if *logFile != "" {
			logger.Print(msg)
		}
		os.Exit(1)
	}
	srv := server.New(server.Config{TestAPI: *testAPI, FixedCode: *fixedCode, Logger: logger, Quiet: *quiet, DevAuth: *devAuth,
		MaxConnections: *maxConns, Media: server.MediaConfig{AnyInterface: *mediaAny}})

	ln, err := net.Listen("tcp", *listen)
	if err != nil {
		fail("cannot listen on %s: %v", *listen, err)
	}
	addr := ln.Addr().String()
	if *portFile != "" {
		tmp := *portFile + ".tmp"
		if err := os.WriteFile(tmp, []byte(addr+"\n"), 0o644); err == nil {
			err = os.Rename(tmp, *portFile)
		}
		if err != nil {
			fail("cannot write port file: %v", err)
		}
	}
	fmt.Printf("listening on %s\n", addr)
	os.Stdout.Sync()
	logger.Printf("devserver %s on http://%s (test API %v, dev sign-in %v, fixed code %q)", server.Version, addr, *testAPI, *devAuth, *fixedCode)

	hs := &http.Server{Handler: srv}
	srv.ConfigureHTTPServer(hs)
	errc := make(chan error, 1)
	go func() { errc <- hs.Serve(srv.Listener(ln)) }()

	sig := make(chan os.Signal, 1)
	signal.Notify(sig, syscall.SIGINT, syscall.SIGTERM)
	select {
	case s := <-sig:
		logger.Printf("received %v, shutting down", s)
	case err := <-errc:
		logger.Printf("server stopped: %v", err)
		srv.Close()
		os.Exit(1)
	}
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	hs.Shutdown(ctx) // stops accepting and waits for plain requests
	srv.Close()      // closes sockets (1001), stops timers and loops
	logger.Printf("stopped")
}
