#!/usr/bin/perl
# End-to-end: sessions of soap-testserver driven by SOAP::Lite, configured for the service:
# prefixed method element, SOAP-ENV/SOAP-ENC prefixes, every hash typed SOAP-ENC:Dictionary
# (also as an array item), credentials sent with the first request.
# Usage: sessions_client.pl PORT CONTROL-SOCKET
use strict;
use warnings;
use IO::Socket::UNIX;
use JSON::PP;
use MIME::Base64 qw(encode_base64);
use SOAP::Lite;
use Test::More;

package DictionarySerializer;
our @ISA = ('SOAP::Serializer');
# Hashes travel as SOAP-ENC:Dictionary, the struct type the service reads.
sub encode_hash {
    my ($self, $hash, $name, $type, $attr) = @_;
    $type = 'SOAP-ENC:Dictionary' unless defined $type;
    return $self->SUPER::encode_hash($hash, $name, $type, $attr);
}

package main;

my ($port, $control_path) = @ARGV;
die "usage: $0 PORT CONTROL-SOCKET\n" unless $port && $control_path;
my $NS = 'http://vessa.invalid/soap/VessaServer';
my $UNKNOWN = '00000000-0000-4000-8000-000000000000';

my $control = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $control_path, Timeout => 20)
    or die "control socket: $!";
sub control {
    my %command = @_;
    print $control encode_json(\%command), "\n";
    my $answer = decode_json(scalar <$control>);
    die "control $command{cmd}: " . ($answer->{error} // '?') unless $answer->{ok};
    return $answer;
}

sub serializer {
    my $serializer = DictionarySerializer->new;
    $serializer->envprefix('SOAP-ENV');
    $serializer->encprefix('SOAP-ENC');
    return $serializer;
}

sub client {
    my ($user, $password) = @_;
    my $soap = SOAP::Lite->new(proxy => "http://127.0.0.1:$port/", timeout => 20);
    $soap->serializer(serializer());
    $soap->ns($NS, 'm');
    $soap->on_fault(sub { my ($s, $r) = @_; die ref $r ? $r->faultstring : $s->transport->status });
    if (defined $user) {
        $soap->transport->http_request->header(
            Authorization => 'Basic ' . encode_base64("$user:$password", ''));
    }
    return $soap;
}

# Every answer must pass xmllint.
sub well_formed {
    my ($text) = @_;
    open(my $lint, '|-', 'xmllint --noout - 2>/dev/null') or die "xmllint: $!";
    print $lint $text;
    return close($lint);
}

sub str { SOAP::Data->name($_[0])->type(string => $_[1]) }
sub strings {
    my ($name, @values) = @_;
    return SOAP::Data->name($name => [map { SOAP::Data->type(string => $_) } @values]);
}

my $answers = 0;
sub answer {
    my ($soap, $operation, @members) = @_;
    my $som = $soap->call($operation => @members);
    ok(well_formed($soap->transport->http_response->content), "$operation answer is well-formed");
    $answers++;
    return $som->valueof('//Answer');
}

sub login {
    my ($user, $password, @members) = @_;
    return answer(client($user, $password), 'CreateClientContext', @members);
}

my $anonymous = client();
sub check { answer($anonymous, 'CheckClientContext', str(ClientID => $_[0])) }
sub changes {
    my ($id) = @_;
    my $a = check($id);
    ok(!exists $a->{Error}, 'check succeeds') or diag explain $a;
    my $list = $a->{Changes}{JobIDList} // [];
    $list = [$list] unless ref $list eq 'ARRAY';
    my %distinct = map { $_ => 1 } @$list;
    is(scalar(keys %distinct), scalar(@$list), 'no ID twice in one answer');
    return ($a->{Changes}{QueuesHaveChanged} ? 1 : 0, [sort @$list]);
}

# Offline: the request text the configured serializer makes for a filter.
my $text = serializer()->envelope(method => SOAP::Data->name('m:Probe')->attr({'xmlns:m' => $NS}),
    SOAP::Data->name(JobFilter => {JobOwners => [SOAP::Data->type(string => 'alice')]}),
    SOAP::Data->name(Rows => [{Key => SOAP::Data->type(string => 'v')}]));
like($text, qr{<JobFilter xsi:type="SOAP-ENC:Dictionary">}, 'a hash is a Dictionary');
like($text, qr{<item xsi:type="SOAP-ENC:Dictionary">}, 'a hash in an array is a Dictionary');
like($text, qr{</SOAP-ENV:Envelope>$}, 'the envelope prefix is SOAP-ENV');

# Logins.
my $good = login('alice', 'alice-secret', str(Application => 'perl-e2e'));
my $alice = $good->{ClientContext}{ClientID};
like($alice, qr/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/, 'ClientID');
my $filtered = login('bob', 'bob-secret', str(Application => 'perl-e2e'),
    SOAP::Data->name(JobFilter => {JobOwners => [SOAP::Data->type(string => 'bob')]}))
    ->{ClientContext}{ClientID};
ok($filtered, 'login with a job filter');
my $bad = login('alice', 'nope', str(Application => 'perl-e2e'));
is($bad->{Error}, 601, 'bad password: 601');
my $unauthorized = $bad->{ClientContext}{ClientID};
ok($unauthorized && $unauthorized ne $alice, 'the unauthorized ID');
is(login('alice', 'alice-secret')->{Error}, 602, 'no Application: 602');
is(check($unauthorized)->{Error}, 600, 'unauthorized ID: 600');
is(check($UNKNOWN)->{Error}, 100, 'unknown ID: 100');

# Changes made through the control channel.
is_deeply([changes($alice)], [0, []], 'nothing changed yet');
my $added = control(cmd => 'add-job', job => {name => 'Perl', owner => 'bob'})->{id};
control(cmd => 'change-job', id => '1001', job => {progress => 0.5});
control(cmd => 'change-job', id => '1001', job => {progress => 0.6});
is_deeply([changes($alice)], [0, [sort('1001', $added)]], 'added and changed jobs, once each');
is_deeply([changes($alice)], [0, []], 'reported only once');
is_deeply([changes($filtered)], [0, [$added]], 'the filter keeps the owner\'s jobs');
control(cmd => 'delete-job', id => $added);
is_deeply([changes($filtered)], [0, [$added]], 'a removed job');
control(cmd => 'add-queue', queue => {id => 'Perl@Flow', name => 'Perl@Flow'});
is_deeply([changes($alice)], [1, [$added]], 'queues changed');
is_deeply([changes($alice)], [0, []], 'queue flag cleared');

# Release and purge.
my $release = answer($anonymous, 'ReleaseClientContext', str(ClientID => $alice));
ok(!exists $release->{Error}, 'released');
is(check($alice)->{Error}, 100, 'released ID: 100');
control(cmd => 'advance-clock', seconds => 601);
control(cmd => 'purge');
is(check($filtered)->{Error}, 100, 'purged ID: 100');
is(control(cmd => 'stats')->{logouts}, 2, 'release and purge each logged out once');
ok($answers > 10, 'answers checked');
done_testing();
