# SOAP::Lite configured for soap-testserver: SOAP-ENV/SOAP-ENC prefixes, the method element in
# the service's namespace, SOAPAction "namespace#operation", credentials sent with the first
# request; and the typed members and answer reading the end-to-end clients share.
package SoapTestClient;
use strict;
use warnings;
use Exporter 'import';
use MIME::Base64 qw(encode_base64);
use SOAP::Lite;

our @EXPORT_OK = qw(client plain_client str dict answer list strings);

my $NS = 'http://vessa.invalid/soap/VessaServer';

# A client of the server on 127.0.0.1:PORT; anonymous unless a user is given.
sub client {
    my $soap = plain_client(@_);
    $soap->envprefix('SOAP-ENV');
    $soap->encprefix('SOAP-ENC');
    return $soap;
}

# The same with SOAP::Lite's own envelope prefixes ("soap:"), as a new user's client has them.
sub plain_client {
    my ($port, $user, $password) = @_;
    my $soap = SOAP::Lite->new(proxy => "http://127.0.0.1:$port/", timeout => 20);
    $soap->on_action(sub { "$NS#$_[1]" });
    $soap->on_fault(sub { my ($s, $r) = @_; die ref $r ? $r->faultstring : $s->transport->status });
    if (defined $user) {
        $soap->transport->http_request->header(
            Authorization => 'Basic ' . encode_base64("$user:$password", ''));
    }
    return $soap;
}

sub str { SOAP::Data->name($_[0] => $_[1])->type('xsd:string') }
sub dict {
    my ($name, @members) = @_;
    return SOAP::Data->name($name => \SOAP::Data->value(@members))->type('SOAP-ENC:Dictionary');
}

# An array of texts.
sub strings {
    my ($name, @values) = @_;
    return SOAP::Data->name($name => [map { SOAP::Data->name(item => $_)->type('xsd:string') } @values])
        ->type('SOAP-ENC:Array');
}

# The "Answer" of a call as Perl data (undef when the response has none).
sub answer {
    my ($soap, $operation, @members) = @_;
    my $som = $soap->call(SOAP::Data->name("m:$operation")->attr({'xmlns:m' => $NS}) => @members);
    return $som->valueof('//Answer');
}

# A member that may hold one value or several, always as a list reference.
sub list { my $v = shift; return [] unless defined $v; return ref $v eq 'ARRAY' ? $v : [$v] }

1;
