#!/usr/bin/perl
# SOAP::Lite as a new user writes it: its own envelope prefix ("soap:"), no envprefix call.
# Logs in and lists the jobs; prints the job IDs, one a line.
# Usage: default_prefix_client.pl PORT
use strict;
use warnings;
use MIME::Base64 qw(encode_base64);
use SOAP::Lite;

my $port = shift @ARGV or die "usage: $0 PORT\n";
my $NS = 'http://vessa.invalid/soap/VessaServer';

sub client {
    my ($user, $password) = @_;
    my $soap = SOAP::Lite->new(proxy => "http://127.0.0.1:$port/", timeout => 20);
    $soap->on_action(sub { "$NS#$_[1]" });
    $soap->on_fault(sub { my ($s, $r) = @_; die ref $r ? $r->faultstring : $s->transport->status });
    if (defined $user) {
        $soap->transport->http_request->header(
            Authorization => 'Basic ' . encode_base64("$user:$password", ''));
    }
    return $soap;
}

sub answer {
    my ($soap, $operation, @members) = @_;
    my $som = $soap->call(SOAP::Data->name("m:$operation")->attr({'xmlns:m' => $NS}) => @members);
    die "$operation: no envelope\n" unless $som;
    return $som->valueof('//Answer');
}

my $str = sub { SOAP::Data->name($_[0] => $_[1])->type('xsd:string') };
my $login = answer(client('alice', 'alice-secret'), 'CreateClientContext',
                   $str->(Application => 'perl-default-prefix'));
my $client = $login->{ClientContext}{ClientID} or die "no ClientID\n";
my $jobs = answer(client(), 'GetJobList', $str->(ClientID => $client));
die "GetJobList: $jobs->{MessageType}\n" unless ($jobs->{MessageType} // '') eq 'JobListAnswer';
my $ids = $jobs->{Jobs};
print "$_\n" for ref $ids eq 'ARRAY' ? @$ids : ($ids);
