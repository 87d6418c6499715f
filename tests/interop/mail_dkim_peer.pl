#!/usr/bin/perl
# Mail::DKIM as a peer of the DKIM tests: reads one JSON job per line from the
# file named first, answers one JSON line each on standard output. Keys are
# looked up with Net::DNS at 127.0.0.1 on the port named second.
#   {"op": "verify", "msg": base64}                       -> {"results": [[result, detail], ...]}
#   {"op": "sign", "msg": base64, "method": "relaxed/simple", "alg": "rsa-sha256",
#    "key": path, "domain": d, "selector": s, "headers": "from:to"} -> {"signed": base64}
#   {"op": "dksign", "msg": base64, "method": "nofws", "key": path, "domain": d,
#    "selector": s, "headers": "from:to" (optional)}         -> {"signed": base64}
use strict;
use warnings;
use JSON::PP;
use MIME::Base64;
use Mail::DKIM::Verifier;
use Mail::DKIM::Signer;
use Mail::DKIM::DkSignature;
use Net::DNS::Resolver;

my ($jobs, $port) = @ARGV;
my $res = Net::DNS::Resolver->new(nameservers => ['127.0.0.1'], port => $port, recurse => 1,
                                  udp_timeout => 3, tcp_timeout => 3, retry => 1);
Mail::DKIM::DNS::resolver($res);
my $json = JSON::PP->new->canonical;

open(my $in, '<', $jobs) or die "cannot read $jobs: $!";
while (my $line = <$in>) {
    next unless $line =~ /\S/;
    my $job = $json->decode($line);
    my $msg = decode_base64($job->{msg});
    my $out;
    if ($job->{op} eq 'verify') {
        my $v = Mail::DKIM::Verifier->new();
        $v->PRINT($msg);
        $v->CLOSE;
        my @r = map { [$_->result, $_->result_detail // ''] } $v->signatures;
        $out = {results => \@r};
    } elsif ($job->{op} eq 'sign') {
        my $s = Mail::DKIM::Signer->new(
            Algorithm => $job->{alg}, Method => $job->{method}, Domain => $job->{domain},
            Selector => $job->{selector}, KeyFile => $job->{key},
            Headers => $job->{headers});
        $s->PRINT($msg);
        $s->CLOSE;
        $out = {signed => encode_base64($s->signature->as_string . "\015\012" . $msg, '')};
    } elsif ($job->{op} eq 'dksign') {
        my $s = Mail::DKIM::Signer->new(
            Policy => sub {
                my $signer = shift;
                $signer->add_signature(Mail::DKIM::DkSignature->new(
                    Algorithm => 'rsa-sha1', Method => $job->{method},
                    Headers => $job->{headers} // $signer->headers, Domain => $job->{domain},
                    Selector => $job->{selector}));
                return;
            },
            KeyFile => $job->{key});
        $s->PRINT($msg);
        $s->CLOSE;
        $out = {signed => encode_base64($s->signature->as_string . "\015\012" . $msg, '')};
    }
    print $json->encode($out), "\n";
}
